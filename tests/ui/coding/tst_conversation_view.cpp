// The conversation view: message times, a model that follows a chat in
// place (a streamed answer changes one row, never the whole list), the
// working row, following the end, the "N новых" button, the restored
// offset, tool lines, copying and the folded task of a labelled message.
#include "core/mermaid.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/coding/coding_chat.h"
#include "support/spin.h"
#include "ui/coding/conversation_view.h"
#include "ui/common/long_list_view.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

namespace {

// The counter is never reset, so each message built in this run gets its own uid, even when two
// tests both build a chat with id "1". Tests therefore read a uid from the message and don't
// assume a number.
quint64 nextUid = 1;

// The fixed time is half an hour before the noon clock that view() supplies, so these messages
// belong to the same day whatever the real date is.
CodingMsg msg(const QString &role, const QString &text, const QString &label = {}, const QString &tool = {})
{
    CodingMsg m;
    m.role = role;
    m.text = text;
    m.label = label;
    m.tool = tool;
    m.at = QDateTime(QDate(2026, 1, 15), QTime(11, 30));
    m.uid = nextUid++;
    return m;
}

// A count of 0 gives a chat with an id and title but no messages, which is how several tests start
// before appending their own.
CodingChat chatOf(const QString &id, int count)
{
    CodingChat c;
    c.id = id;
    c.title = "Чат";
    // Even positions are the user's and odd ones the assistant's; the number in the text keeps the
    // rows distinct. Twelve repeats make each message long enough that 40 of them overflow the
    // view by far.
    for (int i = 0; i < count; ++i)
        c.append(msg(i % 2 ? "assistant" : "user",
                     QString("Сообщение %1 — ").arg(i) + QString("длинный текст ").repeated(12)));
    return c;
}

} // namespace

// Tests that need a widget build it with view() and lose it in cleanup(), so no scroll position,
// selection or unfolded row passes from one data row to the next. A slot named X_data supplies the
// rows for X.
class TstConversationView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConversationView> _view;
    // Filled by the delegate's onCopy callback in place of the clipboard, in the order of the
    // clicks.
    QStringList _copied;

    // Builds a new view and destroys the one before it, so a pointer from an earlier call dangles.
    // The fixture keeps ownership; callers use the raw pointer only until cleanup().
    ConversationView *view()
    {
        BubbleDelegate::Context context;
        context.workDir = [] { return QString("/tmp/project"); };
        context.openQuestions = [] { return 2; };
        // A fixed clock keeps the results independent of the day on which the tests run.
        context.now = [] { return QDateTime(QDate(2026, 1, 15), QTime(12, 0)); };
        _view = std::make_unique<ConversationView>(context);
        _view->delegate()->onCopy = [this](const QString &t) { _copied << t; };
        // The pixel distances in the tests rest on this size. The view must also be shown, because
        // isVisible() is false for every child of a hidden window.
        _view->resize(640, 420);
        _view->show();
        return _view.get();
    }
    static QScrollBar *bar(ConversationView *v) { return v->list()->verticalScrollBar(); }
    // Handling the first batch of events can post more, such as layout and resize events, so a
    // second pass takes those. This does not wait for timers; checks that may need longer use
    // spinUntil.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    // Test mode moves the standard writable locations to separate directories, so the user's own
    // settings and data are not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each test function and again for each of its data rows.
    void init()
    {
        TestResets::resetAll();
        _copied.clear();
    }
    void cleanup() { _view.reset(); }

    void times_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("text");
        // The calendar date decides the form: the same day gives the time alone, even at 00:01,
        // and an earlier day adds day and month. The year is not shown, so 3 December 2025 becomes
        // "03.12 23:59".
        const QDate today(2026, 1, 15);
        QTest::newRow("today") << QDateTime(today, QTime(9, 5)) << "09:05";
        QTest::newRow("just after midnight") << QDateTime(today, QTime(0, 1)) << "00:01";
        QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(9, 5)) << "14.01 09:05";
        QTest::newRow("last year") << QDateTime(QDate(2025, 12, 3), QTime(23, 59)) << "03.12 23:59";
    }
    void times()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, text);
        QCOMPARE(messageTime(at, QDateTime(QDate(2026, 1, 15), QTime(12, 0))), text);
    }

    // Streaming: one insert for the live answer, then changes of that row;
    // the working row comes and goes by itself; a new chat resets.
    void modelFollowsInPlace()
    {
        ConversationModel model;
        // The tester checks the model's consistency at each signal it emits and turns a violation
        // into a test failure. It is declared after the model so that it is destroyed first.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        CodingChat chat = chatOf("1", 2);
        model.show(&chat, "Claude Code");
        QCOMPARE(model.resets(), 1);
        // Two messages plus the working row, which the non-empty agent name adds at the end, at
        // index 2.
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(model.index(2).data(ConversationModel::WorkingRole).toBool());

        chat.append(msg("assistant-live", "Нач"));
        model.show(&chat, "Claude Code");
        QCOMPARE(inserted.size(), 1);
        for (int i = 0; i < 100; ++i) {
            // The edit is made on a copy and put back with change(), so the chat is told of it.
            // The copy keeps its uid and so stays the same message.
            CodingMsg grown = chat.messages.last();
            grown.text += "ало";
            chat.change(chat.messages.size() - 1, grown);
            model.show(&chat, "Claude Code");
        }
        QCOMPARE(model.resets(), 1);
        QCOMPARE(inserted.size(), 1);
        // One dataChanged for each of the 100 steps, with no further insert or reset: the growing
        // answer stays in its row.
        QCOMPARE(changed.size(), 100);
        QCOMPARE(model.messages().last().text, chat.messages.last().text);

        // The final answer replaces the live one; the turn ends.
        chat.removeLast();
        chat.append(msg("assistant", "Готово"));
        // Only the removals and insertions of the next show() are to be counted, so the earlier
        // live insert is dropped here.
        removed.clear();
        inserted.clear();
        model.show(&chat, {});
        // Before this call there were four rows: two messages, the live answer and the working
        // row. The empty agent name drops the working row, and the final answer takes the live
        // one's place, leaving three.
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(removed.size(), 2); // the working row, the live answer
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model.resets(), 1);

        // A different chat id makes the model start over, which is the one case here where the
        // reset count goes up.
        CodingChat other = chatOf("2", 1);
        model.show(&other, {});
        QCOMPARE(model.resets(), 2);
        QCOMPARE(model.rowCount(), 1);
    }

    // A change anywhere in a long chat shows at once, in its one row, and
    // steps taken together (a message changed, one appended, the last one
    // replaced) arrive as exactly those rows.
    void longChatChangeShowsAtOnce_data()
    {
        QTest::addColumn<int>("at");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 6000;
        QTest::newRow("near the end") << 11990;
    }
    // The chat is long so that a change far from the end is covered too, where looking only at the
    // last rows would miss it.
    void longChatChangeShowsAtOnce()
    {
        QFETCH(int, at);
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 12000);
        v->showChat(&chat, {});
        settle();
        ConversationModel *model = v->model();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        // Streaming at the end first, so the older change is not the first change seen.
        for (int i = 0; i < 3; ++i) {
            CodingMsg last = chat.messages.last();
            last.text += "…";
            chat.change(chat.messages.size() - 1, last);
            v->showChat(&chat, {});
        }
        // The three streaming steps have already emitted changes; clearing them leaves only those
        // of the older message.
        changed.clear();
        CodingMsg older = chat.messages.at(at);
        older.text = "Исправленное сообщение";
        chat.change(at, older);
        v->showChat(&chat, {});
        QCOMPARE(model->index(at).data(Qt::DisplayRole).toString(), QString("Исправленное сообщение"));
        QCOMPARE(changed.size(), 1);
        // The first argument of dataChanged is the top left index, so its row must be the edited
        // one.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), at);

        changed.clear();
        older.text = "Ещё раз исправленное";
        chat.change(at, older);
        // The tool line is appended and removed before the next showChat, so the view must never
        // show it. The net effect is one new message: 12000 + 1 = 12001, with one insert.
        chat.append(msg("tool", "{}", {}, "Bash"));
        chat.removeLast();
        chat.append(msg("assistant", "Ответ"));
        v->showChat(&chat, {});
        QCOMPARE(model->messageCount(), 12001);
        QCOMPARE(model->index(at).data(Qt::DisplayRole).toString(), QString("Ещё раз исправленное"));
        QCOMPARE(model->messages().last().text, QString("Ответ"));
        QCOMPARE(changed.size(), 1);
        // This spy was never cleared, so it also proves that the streaming steps and the first
        // edit inserted nothing.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model->resets(), 1);
    }

    // The empty chat's hint names the start button only while there is one,
    // and its wrapped lines are all shown.
    void emptyChatShowsStart_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("start");
        QTest::newRow("no start button")
            << ""
            << "Спросите агента о проекте и поставьте свою задачу: он работает в папке проекта и видит все "
               "синхронизированные файлы.";
        QTest::newRow("start button") << "Начать разработку"
                                      << "Начните кнопкой сверху: «Начать разработку» — агент изучит AGENTS.md и "
                                         "документы и пойдёт по эпикам сам. Или спросите агента о проекте";
    }
    void emptyChatShowsStart()
    {
        QFETCH(QString, button);
        QFETCH(QString, start);
        ConversationView *v = view();
        v->setStartButton(button);
        // With no chat at all the hint is shown, just as for a chat without messages further down.
        v->showChat(nullptr, {});
        QVERIFY(v->emptyText()->isVisible());
        QVERIFY2(v->emptyText()->text().startsWith(start), qPrintable(v->emptyText()->text()));
        // The hint may be at most 460 wide. The wide view leaves room for that, while 380 forces
        // it narrower and so into more lines.
        for (int width : {640, 380}) {
            v->resize(width, 420);
            settle();
            QLabel *hint = v->emptyText();
            QVERIFY(hint->width() <= 460);
            // heightForWidth gives the height the wrapped text needs at the current width; a lower
            // label would cut off its last lines.
            QVERIFY2(hint->height() >= hint->heightForWidth(hint->width()),
                     qPrintable(QString("%1 < %2").arg(hint->height()).arg(hint->heightForWidth(hint->width()))));
            // Being taller than one line proves that the text really wraps, without which the
            // check above would show little.
            QVERIFY(hint->heightForWidth(hint->width()) > QFontMetrics(hint->font()).height());
        }
        CodingChat chat = chatOf("1", 0);
        // A working agent alone does not replace the hint; the first message does.
        v->showChat(&chat, "Claude Code");
        QVERIFY(v->emptyText()->isVisible());
        chat.append(msg("user", "Привет"));
        v->showChat(&chat, {});
        QVERIFY(!v->emptyText()->isVisible());
        QVERIFY(v->list()->isVisible());
    }

    // Away from the end, new messages are counted; back within 80 px of the
    // end, or by the button, the count goes.
    void newMessagesButton()
    {
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 40);
        v->showChat(&chat, {});
        settle();
        // An offset of 0 stands for "none saved" and goes to the end, not to the top.
        v->restore(0);
        settle();
        QVERIFY(v->atBottom());
        // The range must be well over 80 px, or position 0 would still count as being at the end.
        QVERIFY(bar(v)->maximum() > 400);
        QCOMPARE(bar(v)->value(), bar(v)->maximum());

        bar(v)->setValue(0);
        QVERIFY(!v->atBottom());
        // Two batches, each shown and then reported with afterChange(), check that the count adds
        // up, 2 + 3 = 5, and is not replaced by the last batch.
        for (int added : {2, 3}) {
            for (int i = 0; i < added; ++i)
                chat.append(msg("assistant", "Новое"));
            v->showChat(&chat, {});
            v->afterChange();
        }
        QCOMPARE(v->unseen(), 5);
        QVERIFY(v->newMessagesButton()->isVisible());
        QCOMPARE(v->newMessagesButton()->text(), QString("5 новых"));

        // Scrolling to within 80 px of the end clears it.
        settle();
        // The settle() before this lets the five new rows into the scroll range, so the maximum is
        // the final one. Stopping 60 px short of it is within the 80 px limit.
        bar(v)->setValue(bar(v)->maximum() - 60);
        QVERIFY(v->atBottom());
        QCOMPARE(v->unseen(), 0);
        QVERIFY(!v->newMessagesButton()->isVisible());

        // While at the end, changes follow it instead of counting.
        chat.append(msg("assistant", "Ещё"));
        v->showChat(&chat, {});
        v->afterChange();
        QCOMPARE(v->unseen(), 0);
        // The scroll bar may reach the end only after further events, so the check waits for it.
        QVERIFY(spinUntil([&] { return bar(v)->value() == bar(v)->maximum(); }));

        // The button goes to the end.
        bar(v)->setValue(0);
        chat.append(msg("assistant", "И ещё"));
        v->showChat(&chat, {});
        v->afterChange();
        QCOMPARE(v->newMessagesButton()->text(), QString("1 новых"));
        v->newMessagesButton()->click();
        QVERIFY(!v->newMessagesButton()->isVisible());
        QVERIFY(spinUntil([&] { return bar(v)->value() == bar(v)->maximum(); }));
        QVERIFY(v->atBottom());
    }

    void restoredOffset_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("atEnd");
        // The three rows are an offset inside the range, which is taken as it is, zero, which
        // means the end, and one past the range, which is held at the maximum.
        QTest::newRow("saved offset") << 150.0 << false;
        QTest::newRow("none saved") << 0.0 << true;
        QTest::newRow("beyond the end") << 1e9 << true;
    }
    void restoredOffset()
    {
        QFETCH(double, offset);
        QFETCH(bool, atEnd);
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 40);
        v->showChat(&chat, {});
        settle();
        QSignalSpy scrolled(v, &ConversationView::scrolled);
        v->restore(offset);
        if (atEnd)
            QCOMPARE(bar(v)->value(), bar(v)->maximum());
        else
            QCOMPARE(bar(v)->value(), int(offset));
        QCOMPARE(v->atBottom(), atEnd);
        // restore() may itself have moved the bar, so only signals after this point are counted.
        // The value 10 differs from each restored position, so setting it is a real move.
        scrolled.clear();
        bar(v)->setValue(10);
        QCOMPARE(scrolled.size(), 1);
        QCOMPARE(scrolled.first().first().toDouble(), 10.0);
    }

    // A tool line of text that is not JSON is still titled by its tool.
    void toolLines_data()
    {
        // The second row is valid JSON but a list, not an object, so it has no named fields to
        // build a title from.
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "<<не json>>";
        QTest::newRow("a list") << "[1, 2]";
        QTest::newRow("an object") << "{\"command\": \"ls -la\"}";
    }
    void toolLines()
    {
        QFETCH(QString, text);
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 0);
        chat.append(msg("tool", text, {}, "Bash"));
        v->showChat(&chat, {});
        const auto line = v->delegate()->toolLine(chat.messages.first());
        QVERIFY2(line.title.startsWith("🔧 "), qPrintable(line.title));
        settle();
        // The row must also have a height, or the line would have a title and still not be seen.
        QVERIFY(v->list()->visualRect(v->model()->index(0)).height() > 0);
    }

    // Pressing into a message's text and dragging selects it in a read-only
    // text view laid over it; a press elsewhere takes the view away.
    void messageTextSelectable_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("agent answer") << "assistant";
        QTest::newRow("user task") << "user";
        QTest::newRow("status note") << "status";
    }
    void messageTextSelectable()
    {
        QFETCH(QString, role);
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 0);
        chat.append(msg(role, "Первая строка ответа агента"));
        v->showChat(&chat, {});
        settle();
        const QModelIndex index = v->model()->index(0);
        const QRect bubble = v->delegate()->layoutOf(v->list()->visualRect(index), index).bubble;
        // The point lies just inside the bubble at the start of the first line, since the
        // selection is later expected to be a prefix of the message.
        const QPoint from = bubble.topLeft() + QPoint(11, 16);
        QWidget *viewport = v->list()->viewport();
        // The whole drag is sent to the list's viewport, not to the text view, which exists only
        // once the press has been handled.
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, from + QPoint(120, 0));
        QTest::mouseMove(viewport, from + QPoint(260, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(260, 0));
        // QPointer becomes null if the view deletes the editor, so the later checks accept either
        // a deleted or a hidden one.
        QPointer<QTextEdit> text = v->findChild<QTextEdit *>();
        QVERIFY(text);
        QVERIFY(text->isVisible());
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), QString("Первая строка ответа агента"));
        const QString selected = text->textCursor().selectedText();
        // How many characters 260 px cover depends on the font, so only a minimum and the matching
        // prefix are checked.
        QVERIFY2(selected.size() >= 5, qPrintable(selected));
        QVERIFY2(QString("Первая строка ответа агента").startsWith(selected), qPrintable(selected));
        // It lies exactly over the drawn text.
        const QList<BubbleDelegate::TextSpan> spans
            = v->delegate()->textSpans(v->list()->visualRect(index), index, v->list()->palette());
        QCOMPARE(spans.size(), 1);
        QCOMPARE(text->geometry(), spans.first().rect);
        text->copy();
        QCOMPARE(QApplication::clipboard()->text(), selected);

        // New messages leave the selection where it is; a change of the
        // selected message's own text takes the stale copy away.
        chat.append(msg("assistant", "Следующее сообщение"));
        v->showChat(&chat, {});
        v->afterChange();
        settle();
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->textCursor().selectedText(), selected);
        // The row's rectangle is read again because the new message may have scrolled the list;
        // the editor must have moved along with its text.
        QCOMPARE(text->geometry(),
                 v->delegate()->textSpans(v->list()->visualRect(index), index, v->list()->palette()).first().rect);
        CodingMsg longer = chat.messages.first();
        longer.text += " и дальше";
        chat.change(0, longer);
        v->showChat(&chat, {});
        settle();
        QVERIFY(!v->selectable());
        QVERIFY(!text || text->isHidden());
        // A press without a drag is enough to lay a text view over the message again.
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from);
        QVERIFY(v->selectable());
        text = v->selectable();

        // A press outside any text takes the view away.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(2, viewport->height() - 2));
        QVERIFY(!v->selectable());
        QVERIFY(!text || text->isHidden());
    }

    // Mermaid blocks of an answer are drawn as diagrams, as the Markdown
    // view draws them; the text around them stays text.
    void mermaidDiagrams()
    {
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 0);
        chat.append(msg("assistant", "План:\n\n```mermaid\ngraph TD\n  A[Начало] --> B[Готово]\n```\n\nДальше — код."));
        v->showChat(&chat, {});
        settle();
        const QImage shot = v->list()->viewport()->grab().toImage();
        const NolvaTokens tokens = NolvaTokens::of(v->list()->palette());
        const NolvaTheme theme = tokens.dark() ? nolvaDarkTheme() : nolvaLightTheme();
        // The expected box colour is worked out from the theme that matches the list's palette, so
        // the test holds in light and dark mode.
        const QColor fill = MermaidPalette::from(QColor::fromRgba(theme.primary), QColor::fromRgba(theme.surface),
                                                 QColor::fromRgba(theme.onSurface))
                                .fill;
        int boxPixels = 0;
        // The grabbed image is in device pixels, so the required area grows with the square of the
        // ratio: 400 pixels at 1, 1600 at 2.
        const qreal ratio = shot.devicePixelRatio();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A tolerance of 2 per channel allows for small rounding differences in the drawn
                // colour.
                if (std::abs(c.red() - fill.red()) <= 2 && std::abs(c.green() - fill.green()) <= 2
                    && std::abs(c.blue() - fill.blue()) <= 2)
                    ++boxPixels;
            }
        QVERIFY2(boxPixels > 400 * ratio * ratio, qPrintable(QString::number(boxPixels)));
        const QModelIndex index = v->model()->index(0);
        const QRect row = v->list()->visualRect(index);
        QCOMPARE(v->delegate()->diagrams(row, index, v->list()->palette()).size(), 1);
        QStringList spans;
        // The diagram splits the answer into two text spans, and its Mermaid source must appear in
        // neither.
        for (const auto &span : v->delegate()->textSpans(row, index, v->list()->palette()))
            spans << span.doc->toPlainText();
        QCOMPARE(spans, (QStringList{"План:", "Дальше — код."}));
    }

    // The copy icon copies the whole task, not its label; the link folds it.
    void labelledTask()
    {
        ConversationView *v = view();
        CodingChat chat = chatOf("1", 0);
        chat.append(msg("user", "Полный текст задания агенту", "Начать эпик: EPIC-1 «Вход»"));
        chat.append(msg("assistant", "Ответ агента"));
        v->showChat(&chat, {});
        settle();
        const QModelIndex task = v->model()->index(0);
        const QRect row = v->list()->visualRect(task);
        auto layout = v->delegate()->layoutOf(row, task);
        QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, {}, layout.copy.center());
        QCOMPARE(_copied, QStringList{"Полный текст задания агенту"});

        // The rectangle was taken while the task was folded, and as a copy it keeps that height
        // for the comparison after unfolding.
        const int folded = row.height();
        // The unfolded state is looked up by the message's uid, not by its row.
        QVERIFY(!v->model()->expanded(chat.messages.first().uid));
        QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, {}, layout.toggle.center());
        QVERIFY(v->model()->expanded(chat.messages.first().uid));
        settle();
        QVERIFY(v->list()->visualRect(task).height() > folded);

        // Unfolding the task pushed the answer down, so its layout is worked out afresh; the old
        // copy position belongs to the task.
        const QModelIndex answer = v->model()->index(1);
        layout = v->delegate()->layoutOf(v->list()->visualRect(answer), answer);
        QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, {}, layout.copy.center());
        QCOMPARE(_copied.last(), QString("Ответ агента"));
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc file is included below
// because a Q_OBJECT class declared in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(TstConversationView)
#include "tst_conversation_view.moc"
