/*
 * Checks how a version's lists of changes are shown and collected, without starting any service.
 * Most tests build a JSON record with record(), parse it with ExpressRecord::fromJson, pass it to
 * changesBlock or iterationChanges and read back the names and texts of the resulting widgets. The
 * block is judged by which named parts are visible, the iteration column by its bold titles and
 * its direct children. The remaining tests check the one-line version text and drive the changes
 * dialog, with a scripted button in place of real dictation. Global state is reset before each
 * data row.
 */
#include "core/test_resets.h"
#include "support/dialog_answer.h"
#include "support/scripted_views.h"
#include "support/spin.h"
#include "ui/common/dictation_hook.h"
#include "ui/express/express_change_lists.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace ExpressChangeLists;

namespace {
// Builds the record the tests vary. List 1 is always blank, so three lists give "- правка 0", a
// blank one and "- правка 2". The character count is 120 plus the index and the time is 09:05 for
// every list. The agent's error text is present in every state, so a test that expects no failure
// also shows that the text alone does not cause one.
QJsonObject record(int lists, const QString &agent, int questions, bool stale, const QString &planned)
{
    QJsonArray items;
    for (int i = 0; i < lists; ++i)
        items.append(QJsonObject{{"id", i},
                                 {"content_md", i == 1 ? "  " : QString("- правка %1").arg(i)},
                                 {"created_at", QDateTime(QDate(2026, 12, 19), QTime(9, 5)).toString(Qt::ISODate)},
                                 {"chars", 120 + i}});
    return QJsonObject{{"version", QJsonObject{{"number", 2}, {"state", "interview"}, {"changes_md", planned}}},
                       {"changes", QJsonObject{{"lists", items}, {"brief_stale", stale}}},
                       {"interview",
                        QJsonObject{{"session_id", "s1"},
                                    {"open_questions", questions},
                                    {"agent", QJsonObject{{"state", agent}, {"error", "нет связи"}}}}}};
}

// isVisibleTo tells whether a child would be seen if the widget were shown, so the block never has
// to appear on screen. The names come in the order of the widget tree, which makes the expected
// lists sensitive to the order of the parts as well as to their presence.
QStringList shown(QWidget *widget)
{
    QStringList names;
    for (QWidget *child : widget->findChildren<QWidget *>())
        if (child->objectName().startsWith("express.") && child->isVisibleTo(widget))
            names << child->objectName();
    return names;
}
} // namespace

class TstExpressChangeLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    void block_data()
    {
        QTest::addColumn<QJsonObject>("express");
        QTest::addColumn<QStringList>("parts");
        // The received part is expected even when there are no lists at all.
        QTest::newRow("no lists") << record(0, "idle", 0, false, "") << QStringList{"express.changes.received"};
        QTest::newRow("parsing") << record(1, "thinking", 0, false, "")
                                 << QStringList{"express.changes.received", "express.changes.parsing"};
        // With a list, an idle agent and no open questions the block adds the "later" part. The
        // next row has three questions and does not expect it.
        QTest::newRow("parsed, nothing to ask")
            << record(1, "idle", 0, false, "")
            << QStringList{"express.changes.received", "express.changes.parsed", "express.changes.later"};
        // This is the only row with brief_stale set, and the only one that expects the rewriting
        // part.
        QTest::newRow("questions, rewriting")
            << record(2, "idle", 3, true, "")
            << QStringList{"express.changes.received", "express.changes.parsed", "express.changes.rewriting"};
        QTest::newRow("failed") << record(1, "failed", 0, false, "- a")
                                << QStringList{"express.changes.received", "express.changes.failed",
                                               "express.changes.retry"};
    }
    void block()
    {
        QFETCH(QJsonObject, express);
        QFETCH(QStringList, parts);
        // The block is created without a parent, so the test owns it. The empty runner is enough
        // because nothing is clicked here.
        std::unique_ptr<QWidget> box(changesBlock("p1", ExpressRecord::fromJson(express), QString(), {}));
        QStringList got = shown(box.get());
        // removeAll compares whole strings, so names that merely begin with "express.changes" stay
        // in the list.
        got.removeAll("express.changes");
        QCOMPARE(got, parts);
    }

    void texts()
    {
        std::unique_ptr<QWidget> box(
            changesBlock("p1", ExpressRecord::fromJson(record(2, "idle", 3, false, "")), QString(), {}));
        // Both figures come from record(2, ...): the last list has index 1, hence 120 + 1 = 121
        // characters. That list is blank and is still counted among the two received.
        QCOMPARE(box->findChild<QLabel *>("express.changes.received")->text(),
                 QString("Принято списков: 2 · последний в 09:05, 121 знаков. Лежат в интервью версии и во «Файлах», "
                         "папка «Экспресс»."));
        QCOMPARE(box->findChild<QLabel *>("express.changes.parsed")->text(),
                 QString("Агент разобрал список: вопросов к заказчику — 3. Ответьте в интервью или оставьте умолчания "
                         "— сборка пойдёт с ними."));
        QCOMPARE(hhmm(std::nullopt), QString());
        // QJsonObject hands out nested values as copies, so the changed object has to be inserted
        // back or the record would keep its valid lists.
        QJsonObject bad = record(1, "idle", 0, false, "");
        QJsonObject changes = bad.value("changes").toObject();
        changes.insert("lists", QJsonArray{QJsonObject{{"created_at", "вчера"}}});
        bad.insert("changes", changes);
        // A time that cannot be parsed must come out as no time at all, which hhmm turns into an
        // empty string.
        QCOMPARE(ExpressRecord::fromJson(bad).lastChangesAt(), std::nullopt);
    }

    void retryGoesThroughTheRunner()
    {
        QString id;
        QString done;
        // The runner only notes the operation and its closing message. The coroutine it is given
        // is never started, so the click sends nothing.
        const Act act = [&](const QString &op, std::function<QCoro::Task<void>()>, const QString &text) {
            id = op;
            done = text;
        };
        std::unique_ptr<QWidget> box(
            changesBlock("p1", ExpressRecord::fromJson(record(1, "failed", 0, false, "")), QString(), act));
        box->findChild<QPushButton *>("express.changes.retry")->click();
        QCOMPARE(id, QString("retry"));
        QCOMPARE(done, QString("Агент снова разбирает список правок"));
        // The third argument is the operation already running. It is "fix" here, not "retry", so
        // any other running operation must also disable the button.
        std::unique_ptr<QWidget> busy(
            changesBlock("p1", ExpressRecord::fromJson(record(1, "failed", 0, false, "")), "fix", act));
        QVERIFY(!busy->findChild<QPushButton *>("express.changes.retry")->isEnabled());
    }

    void iteration_data()
    {
        QTest::addColumn<QJsonObject>("express");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("parts");
        // A single list goes under a general title without a number. The 2 in the second title is
        // the version number from record().
        QTest::newRow("one list") << record(1, "idle", 0, false, "- экспорт")
                                  << QStringList{"Запрошенные изменения", "Что агент сборки сделает в версии 2"}
                                  << QStringList{"express.iteration.list", "express.iteration.planned"};
        // Three lists are given and the blank one at index 1 is left out. The numbers follow the
        // lists that are shown, so index 2 is titled "Список правок 2", not 3.
        QTest::newRow("blank list not shown")
            << record(3, "idle", 0, true, "- экспорт")
            << QStringList{"Список правок 1", "Список правок 2", "Что агент сборки сделает в версии 2"}
            << QStringList{"express.iteration.list", "express.iteration.list", "express.iteration.planned",
                           "express.iteration.stale"};
        // A plan of blanks counts as no plan. The stale mark is not expected then, although
        // brief_stale is true.
        QTest::newRow("nothing planned yet")
            << record(1, "idle", 0, true, "  ")
            << QStringList{"Запрошенные изменения", "Что агент сборки сделает в версии 2"}
            << QStringList{"express.iteration.list", "express.iteration.none"};
    }
    void iteration()
    {
        QFETCH(QJsonObject, express);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, parts);
        std::unique_ptr<QWidget> column(iterationChanges(ExpressRecord::fromJson(express)));
        QStringList gotTitles;
        QStringList gotParts;
        // Titles are told from other labels only by their bold font, and only direct children
        // count. Moving a title into a nested widget or changing its weight would drop it from the
        // comparison.
        for (QLabel *label : column->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (label->font().bold())
                gotTitles << label->text();
        for (QWidget *child : column->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->objectName().startsWith("express.iteration."))
                gotParts << child->objectName();
        QCOMPARE(gotTitles, titles);
        QCOMPARE(gotParts, parts);
    }

    void versionLines_data()
    {
        QTest::addColumn<QJsonObject>("version");
        QTest::addColumn<QString>("line");
        // The tag appears in brackets only when there is one. An unknown state is printed as it
        // came, and a fractional number loses its fraction: 4.7 gives v4.
        QTest::newRow("interview") << QJsonObject{{"number", 1}, {"state", "interview"}} << "v1: интервью и макет";
        QTest::newRow("fixed with tag") << QJsonObject{{"number", 2}, {"state", "fixed"}, {"git_tag", "express-v2"}}
                                        << "v2: зафиксирована (express-v2)";
        QTest::newRow("fixed without tag") << QJsonObject{{"number", 3}, {"state", "fixed"}} << "v3: зафиксирована";
        QTest::newRow("unknown") << QJsonObject{{"number", 4.7}, {"state", "paused"}} << "v4: paused";
    }
    void versionLines()
    {
        QFETCH(QJsonObject, version);
        QFETCH(QString, line);
        QCOMPARE(versionLine(ExpressVersionRecord::fromJson(version)), line);
    }

    void dialogModes_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("send");
        QTest::newRow("new iteration") << false << "Начать итерацию";
        QTest::newRow("required") << true << "Добавить";
    }
    void dialogModes()
    {
        QFETCH(bool, required);
        QFETCH(QString, send);
        QStringList delivered;
        // The scripted view must be installed before the dialog is built, since its button is
        // looked up among the dialog's children. Each click delivers one fixed phrase through the
        // callback the dialog supplied.
        ScriptedVoiceViews::install()->button
            = [&](QWidget *parent, const QString &label, std::function<void(const QString &)> on) {
                  auto *button = new QPushButton(label, parent);
                  button->setObjectName("test.dictation");
                  // The callback is captured by value because the click comes long after this
                  // function has returned.
                  QObject::connect(button, &QPushButton::clicked, button, [on] { on("Версия для планшета"); });
                  return button;
              };
        // A failed QCOMPARE returns from the test at once, so the removal sits in a guard. The
        // dialog is declared later and is therefore destroyed first.
        auto uninstall = qScopeGuard([] { Ports::remove<VoiceViews>(); });
        ExpressChangesDialog dialog(3, required);
        QCOMPARE(dialog.windowTitle(), QString("Что меняем в версии 3?"));
        // The skip button is absent altogether when the changes are required, not just disabled.
        QCOMPARE(dialog.findChild<QPushButton *>("express.changesDialog.skip") != nullptr, !required);
        auto *sendButton = dialog.findChild<QPushButton *>("express.changesDialog.send");
        QCOMPARE(sendButton->text(), send);
        auto *field = dialog.findChild<QPlainTextEdit *>("express.changesDialog.text");
        // Blanks do not count as text: sending stays disabled, and the dictated phrase below
        // replaces them instead of being added after them.
        field->setPlainText("   ");
        QVERIFY(!sendButton->isEnabled());
        dialog.findChild<QPushButton *>("test.dictation")->click();
        QCOMPARE(field->toPlainText(), QString("Версия для планшета"));
        // With real text in the field the phrase goes on a new line and the outer blanks are
        // dropped, so "  1. Экспорт  " becomes "1. Экспорт", a newline and the phrase.
        field->setPlainText("  1. Экспорт  ");
        dialog.findChild<QPushButton *>("test.dictation")->click();
        QCOMPARE(field->toPlainText(), QString("1. Экспорт\nВерсия для планшета"));
        QVERIFY(sendButton->isEnabled());
        sendButton->click();
        QCOMPARE(dialog.result(), QString("1. Экспорт\nВерсия для планшета"));
        QCOMPARE(dialog.result(), dialog.result().trimmed());
    }
};

QTEST_MAIN(TstExpressChangeLists)
#include "tst_express_change_lists.moc"
