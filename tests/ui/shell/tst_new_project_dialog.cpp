#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include "services/account/account.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/spoken_idea.h"

namespace {

QJsonObject group(const QString &id, const QString &name, const QString &role = "owner")
{
    return QJsonObject{{"id", id}, {"name", name}, {"role", role}};
}

struct Fixture
{
    StandInService service;
    std::unique_ptr<TempSettings> settings;
    explicit Fixture(const QJsonArray &groups, bool express = false)
    {
        service.start();
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 1}, {"express", express}});
        service.answer("GET", "/api/workgroups", 200, QJsonObject{{"items", groups}});
        service.answer("GET", "/api/workgroups/w1/teams", 200,
                       QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 5}, {"name", "Альфа-команда"}}}}});
        service.answer(
            "GET", "/api/workgroups/w1/projects", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "src1"}, {"name", "Магазин"}, {"slug", "shop"}}}}});
        service.answer("GET", "/api/workgroups/w2/teams", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("GET", "/api/workgroups/w2/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", service.url().toString()}, {"token", "t"}});
    }
    QJsonObject lastCreate() const
    {
        const auto sent = service.requestsTo("POST", "/api/workgroups/w1/projects");
        return sent.isEmpty() ? QJsonObject() : sent.last().json().toObject();
    }
};

// Types any text, also outside ASCII, as key presses.
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

bool loaded(NewProjectDialog &dialog)
{
    return spinUntil([&] {
        return !dialog.selectedWorkgroup().isEmpty()
            && dialog.findChild<QComboBox *>("new-project.team")->isVisibleTo(&dialog);
    });
}

} // namespace

class TestNewProjectDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { Account::resetForTests(); }

    void slugFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("words") << "Мой Проект 2"
                               << "moy-proekt-2";
        QTest::newRow("dash and marks") << "  Новый—сайт!! "
                                        << "novyy-sayt";
        QTest::newRow("hard sign and yo") << "Съёмка"
                                          << "semka";
        QTest::newRow("long") << "Очень длинное название проекта для проверки"
                              << "ochen-dlinnoe-nazvanie-proekta";
        QTest::newRow("cut before a dash") << "abcdefghij abcdefghij abcdefgh xyz"
                                           << "abcdefghij-abcdefghij-abcdefgh";
        QTest::newRow("cut at a dash") << "abcdefghij abcdefghij abcdefg xyz"
                                       << "abcdefghij-abcdefghij-abcdefg";
    }
    void slugFromName()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QCOMPARE(::slugFromName(name), slug);
        QVERIFY(::slugFromName(name).size() <= 30);
    }

    void slugInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("slug");
        QTest::newRow("leading dash") << "-abc"
                                      << "abc";
        QTest::newRow("underscores") << "a__b"
                                     << "a-b";
        QTest::newRow("other marks") << "a!b"
                                     << "ab";
        QTest::newRow("words") << "Hello World"
                               << "hello-world";
        QTest::newRow("trailing dash stays") << "a-"
                                             << "a-";
        QTest::newRow("cyrillic") << "Щука.ру"
                                  << "schuka-ru";
        QTest::newRow("long") << QString(40, 'x') << QString(30, 'x');
    }
    void slugInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, slug);
        QCOMPARE(::slugInput(typed), slug);
    }

    void formatterKeepsTheCaret()
    {
        // "ab!c" with the caret after "!" becomes "abc" with the caret after "b".
        const auto [text, caret] = SlugInputFormatter::formatEditUpdate("abc", "ab!c", 3);
        QCOMPARE(text, QStringLiteral("abc"));
        QCOMPARE(caret, 2);
        const auto same = SlugInputFormatter::formatEditUpdate("ab", "abc", 3);
        QCOMPARE(same.first, QStringLiteral("abc"));
        QCOMPARE(same.second, 3);
    }

    void createSendsTheFormAndClosesWithTheId()
    {
        Fixture f({group("w1", "Студия")});
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", 77}, {"slug", "moy-proekt"}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        // One workgroup: no owner choice.
        QVERIFY(!dialog.findChild<QComboBox *>("new-project.workgroup")->isVisible());
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Мой проект"));
        QCOMPARE(dialog.findChild<QLineEdit *>("new-project.slug")->text(), QStringLiteral("moy-proekt"));
        auto *slug = dialog.findChild<QLineEdit *>("new-project.slug");
        typeText(slug, QStringLiteral("-"));
        QCOMPARE(slug->text(), QStringLiteral("moy-proekt-"));
        // Edited once: the name no longer drives the slug.
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral(" два"));
        QCOMPARE(slug->text(), QStringLiteral("moy-proekt-"));
        typeText(dialog.findChild<QPlainTextEdit *>("new-project.idea"), QStringLiteral("  Магазин цветов  "));
        auto *team = dialog.findChild<QComboBox *>("new-project.team");
        team->setCurrentIndex(1);
        Q_EMIT team->activated(1);
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.flow.express"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.isVisible(); }));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createdId(), QStringLiteral("77"));
        const QJsonObject sent = f.lastCreate();
        QCOMPARE(sent,
                 (QJsonObject{{"name", "Мой проект два"},
                              {"slug", "moy-proekt"},
                              {"idea", "Магазин цветов"},
                              {"team_id", "5"},
                              {"clone_from", ""},
                              {"flow", "express"}}));
    }

    void emptyNameSendsNothing()
    {
        Fixture f({group("w1", "Студия")});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("   "));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QCOMPARE(dialog.error(), QStringLiteral("Заполните название проекта"));
        QVERIFY(dialog.findChild<QLabel *>("new-project.error")->isVisible());
        QVERIFY(f.service.requestsTo("POST", "/api/workgroups/w1/projects").isEmpty());
    }

    void refusedCreateKeepsTheForm()
    {
        Fixture f({group("w1", "Студия")});
        f.service.answer("POST", "/api/workgroups/w1/projects", 409, QJsonObject{{"detail", "Слаг занят"}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Проект"));
        typeText(dialog.findChild<QPlainTextEdit *>("new-project.idea"), QStringLiteral("Идея"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.error().isEmpty(); }));
        QCOMPARE(dialog.error(), QStringLiteral("Слаг занят"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.findChild<QLineEdit *>("new-project.name")->text(), QStringLiteral("Проект"));
        QCOMPARE(dialog.findChild<QLineEdit *>("new-project.slug")->text(), QStringLiteral("proekt"));
        QCOMPARE(dialog.findChild<QPlainTextEdit *>("new-project.idea")->toPlainText(), QStringLiteral("Идея"));
        QVERIFY(dialog.findChild<QPushButton *>("new-project.create")->isEnabled());
        QVERIFY(dialog.findChild<QPushButton *>("new-project.cancel")->isEnabled());
    }

    void copySwitchesTextsAndAnotherGroupClearsChoices()
    {
        Fixture f({group("w1", "Студия"), group("w2", "Гости", "guest")});
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "n1"}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        QVERIFY(dialog.findChild<QComboBox *>("new-project.workgroup")->isVisible());
        auto *source = dialog.findChild<QComboBox *>("new-project.clone");
        QVERIFY(spinUntil([&] { return source->isVisible(); }));
        QCOMPARE(source->itemText(0), QStringLiteral("С нуля"));
        QCOMPARE(source->itemText(1), QStringLiteral("Копия «Магазин» (shop)"));
        dialog.selectSource("src1");
        dialog.selectTeam("5");
        QCOMPARE(dialog.findChild<QPushButton *>("new-project.create")->text(), QStringLiteral("Создать копию"));
        QVERIFY(dialog.findChildren<QLabel *>().size() > 0);
        bool heading = false;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            heading |= label->text() == QStringLiteral("Чем отличается от «Магазин»");
        QVERIFY(heading);
        QCOMPARE(dialog.findChild<QPlainTextEdit *>("new-project.idea")->placeholderText(),
                 QStringLiteral("Другой заказчик, другие правила, что добавить или убрать"));

        dialog.selectWorkgroup("w2");
        QCOMPARE(dialog.selectedTeam(), QString());
        QCOMPARE(dialog.selectedSource(), QString());
        // A guest of the workgroup gets no copy choice.
        QVERIFY(spinUntil([&] { return f.service.requestsTo("GET", "/api/workgroups/w2/teams").size() == 1; }));
        spinFor(100);
        QVERIFY(!source->isVisible());
        QVERIFY(f.service.requestsTo("GET", "/api/workgroups/w2/projects").isEmpty());

        dialog.selectWorkgroup("w1");
        QVERIFY(spinUntil([&] { return source->isVisible(); }));
        dialog.selectSource("src1");
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Копия"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.isVisible(); }));
        QCOMPARE(f.lastCreate().value("clone_from").toString(), QStringLiteral("src1"));
    }

    void expressAccountHasNoFlowChoice()
    {
        Fixture f({group("w1", "Студия")}, true);
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "n1"}});
        Account::instance()->apply(QJsonObject{{"express", true}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        QVERIFY(!dialog.findChild<QPushButton *>("new-project.flow.classic")->isVisible());
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("X проект"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.isVisible(); }));
        QCOMPARE(f.lastCreate().value("flow").toString(), QStringLiteral("express"));
    }

    void cancelReturnsNothing()
    {
        Fixture f({group("w1", "Студия")});
        QWidget parent;
        parent.show();
        std::optional<std::optional<QString>> result;
        auto task = [](QWidget *p, std::optional<std::optional<QString>> *out) -> QCoro::Task<void> {
            auto show = showNewProjectDialog(p);
            *out = co_await std::move(show);
        }(&parent, &result);
        NewProjectDialog *dialog = nullptr;
        QVERIFY(spinUntil([&] { return (dialog = parent.findChild<NewProjectDialog *>()) && dialog->isVisible(); }));
        QTest::mouseClick(dialog->findChild<QPushButton *>("new-project.cancel"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return result.has_value(); }));
        QVERIFY(!result->has_value());
    }

    void recordingsUnderAKilobyteAreEmpty_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("transcribed");
        QTest::newRow("1023") << 1023 << false;
        QTest::newRow("1024") << 1024 << true;
    }
    // The spoken idea is appended after a blank line; a short file is not transcribed.
    void recordingsUnderAKilobyteAreEmpty()
    {
        QFETCH(int, bytes);
        QFETCH(bool, transcribed);
        QTemporaryDir dir;
        const QString file = dir.filePath("idea.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(bytes, '\0'));
        out.close();
        int calls = 0;
        SpokenIdea::setTranscriber([&calls](QString, std::function<void(double)> progress) -> QCoro::Task<QString> {
            ++calls;
            progress(0.5);
            co_return QStringLiteral("Сказанная идея");
        });
        QStringList appended;
        SpokenIdea idea([&](const QString &text) { appended << text; });
        idea.useRecording(file);
        QVERIFY(spinUntil([&] { return !idea.transcribing(); }));
        QCOMPARE(calls, transcribed ? 1 : 0);
        QCOMPARE(appended, transcribed ? QStringList{"Сказанная идея"} : QStringList{});
        QCOMPARE(idea.recordError(), transcribed ? QString() : QStringLiteral("Запись пустая — повторите"));
        SpokenIdea::setTranscriber({});
    }

    void transcriptJoinsTheTypedIdea_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("empty") << "   "
                               << "Сказанное";
        QTest::newRow("typed") << " Написанное "
                               << "Написанное\n\nСказанное";
    }
    void transcriptJoinsTheTypedIdea()
    {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        Fixture f({group("w1", "Студия")});
        QTemporaryDir dir;
        const QString file = dir.filePath("idea.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(4096, '\1'));
        out.close();
        SpokenIdea::setTranscriber([](QString, std::function<void(double)>) -> QCoro::Task<QString> {
            co_return QStringLiteral("Сказанное");
        });
        NewProjectDialog dialog;
        auto *idea = dialog.findChild<QPlainTextEdit *>("new-project.idea");
        idea->setPlainText(typed);
        dialog.spokenIdea()->useRecording(file);
        QVERIFY(spinUntil([&] { return !dialog.spokenIdea()->transcribing(); }));
        QCOMPARE(idea->toPlainText(), result);
        SpokenIdea::setTranscriber({});
    }

    void failedTranscriptionOffersRetry()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("idea.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(2048, '\1'));
        out.close();
        int calls = 0;
        SpokenIdea::setTranscriber([&calls](QString, std::function<void(double)>) -> QCoro::Task<QString> {
            if (++calls == 1)
                throw std::runtime_error("нет модели");
            co_return QStringLiteral("Вторая попытка");
        });
        QStringList appended;
        SpokenIdea idea([&](const QString &text) { appended << text; });
        idea.show();
        idea.useRecording(file);
        QVERIFY(spinUntil([&] { return idea.transcriptionFailed(); }));
        QCOMPARE(idea.recordError(), QStringLiteral("Расшифровка не вышла: нет модели"));
        auto *retry = idea.findChild<QPushButton *>("new-project.record.retry");
        QVERIFY(retry->isVisible());
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !appended.isEmpty(); }));
        QCOMPARE(appended, QStringList{"Вторая попытка"});
        QVERIFY(!idea.transcriptionFailed());
        SpokenIdea::setTranscriber({});
    }

    void silenceWarningAfterEightSeconds_data()
    {
        QTest::addColumn<int>("quietSeconds");
        QTest::addColumn<bool>("warned");
        QTest::newRow("7 s") << 7 << false;
        QTest::newRow("8 s") << 8 << true;
        QTest::newRow("20 s") << 20 << true;
    }
    void silenceWarningAfterEightSeconds()
    {
        QFETCH(int, quietSeconds);
        QFETCH(bool, warned);
        const QDateTime start(QDate(2025, 1, 1), QTime(10, 0, 0));
        SpokenIdea idea({});
        idea.onLevel(0.001, start);
        idea.onLevel(0.003, start.addSecs(2)); // still quiet: the start of the silence stays
        QCOMPARE(idea.silentSince(), start);
        QCOMPARE(SpokenIdea::silenceWarning(idea.silentSince(), start.addSecs(quietSeconds)), warned);
        idea.onLevel(0.004, start.addSecs(quietSeconds)); // sound ends the silence
        QVERIFY(!idea.silentSince().isValid());
        QVERIFY(!SpokenIdea::silenceWarning(idea.silentSince(), start.addSecs(quietSeconds + 60)));
    }

    void levelsFromDbfs()
    {
        QCOMPARE(SpokenIdea::levelFromDbfs(0), 1.0);
        QVERIFY(qAbs(SpokenIdea::levelFromDbfs(-20) - 0.1) < 1e-9);
        QCOMPARE(SpokenIdea::levelFromDbfs(-INFINITY), 0.0);
        QCOMPARE(SpokenIdea::levelFromDbfs(6), 1.0);
    }

    void recordingsFolderIsPrivate()
    {
        const QString folder = SpokenIdea::recordingsFolder();
        QVERIFY(!folder.startsWith(QDir::tempPath()));
        QCOMPARE(SpokenIdea::recordingFileName(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7))),
                 QStringLiteral("idea-20250304-050607.wav"));
        QCOMPARE(SpokenIdea::formatElapsed(7), QStringLiteral("0:07"));
        QCOMPARE(SpokenIdea::formatElapsed(125), QStringLiteral("2:05"));
        SpokenIdea idea({});
        idea.startRecord();
        if (!idea.recordError().isEmpty() && !idea.recording()) {
            // No microphone here: the control says so and nothing is recorded.
            QVERIFY(idea.recordError().contains(QStringLiteral("Микрофон"))
                    || idea.recordError().startsWith(QStringLiteral("Запись не началась")));
            return;
        }
        const QFileInfo info(folder);
        QVERIFY(info.isDir());
        QCOMPARE(
            info.permissions()
                & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
        idea.stopRecord();
    }
};

QTEST_MAIN(TestNewProjectDialog)
#include "tst_new_project_dialog.moc"
