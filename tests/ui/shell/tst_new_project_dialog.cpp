#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "core/test_resets.h"
#include "services/account/account.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/scripted_ports.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/audio_player_bar.h"
#include "ui/shell/new_project_dialog.h"
#include "ui/shell/spoken_idea.h"
#include "ui/voice/voice_views_area.h"

namespace {

// Speech to text through a scripted voice port.
void transcribeWith(std::function<QCoro::Task<QString>(QString file, std::function<void(double)> progress)> t)
{
    // The port outlives this call, so a transcriber that captures locals by reference must not run
    // after its test has returned; several tests end with Ports::remove<Voice>().
    ScriptedVoice::install()->transcriber = std::move(t);
}

// The role decides what the dialog asks for: with "guest" it requests the teams of the workgroup
// but not its projects.
QJsonObject group(const QString &id, const QString &name, const QString &role = "owner")
{
    return QJsonObject{{"id", id}, {"name", name}, {"role", role}};
}

// Must exist before the dialog is built, because the dialog's requests go to the server address
// held in these settings. The service is declared first and so destroyed last, after the settings
// that point to it.
struct Fixture
{
    StandInService service;
    std::unique_ptr<TempSettings> settings;
    // Only w1 has a team and a project to copy; w2 answers with empty lists, so a switch between
    // the two shows whether old choices are dropped.
    explicit Fixture(const QJsonArray &groups, bool express = false)
    {
        service.start();
        // The account answer can differ from what Account holds at that moment, which lets a test
        // watch the dialog follow the refresh.
        service.answer("GET", "/api/me", 200, QJsonObject{{"id", 1}, {"express", express}});
        service.answer("GET", "/api/workgroups", 200, QJsonObject{{"items", groups}});
        service.answer("GET", "/api/workgroups/w1/teams", 200,
                       QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 5}, {"name", "Альфа-команда"}}}}});
        service.answer(
            "GET", "/api/workgroups/w1/projects", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "src1"}, {"name", "Магазин"}, {"slug", "shop"}}}}});
        service.answer("GET", "/api/workgroups/w2/teams", 200, QJsonObject{{"items", QJsonArray{}}});
        service.answer("GET", "/api/workgroups/w2/projects", 200, QJsonObject{{"items", QJsonArray{}}});
        // Comes after start(), since the address of the running service is needed here.
        settings
            = std::make_unique<TempSettings>(QVariantMap{{"server_url", service.url().toString()}, {"token", "t"}});
    }
    // Body of the newest create request to w1, or an empty object if none was sent. Creation in
    // another workgroup is not seen here.
    QJsonObject lastCreate() const
    {
        const auto sent = service.requestsTo("POST", "/api/workgroups/w1/projects");
        return sent.isEmpty() ? QJsonObject() : sent.last().json().toObject();
    }
};

// Types any text, also outside ASCII, as key presses.
void typeText(QWidget *widget, const QString &text)
{
    // QTest::keyClicks narrows characters to Latin-1 and would lose Cyrillic, so the text travels
    // in the event itself with an unknown key code. Each UTF-16 unit is a separate press, so
    // formatters and slug updates run after every letter, as with real typing.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A microphone for tests: records a WAV file of silence or sound.
struct FakeRecorder : IdeaRecorder
{
    // Set by start() and written only in stop(), so no file exists while the recording is running.
    QString file;
    // As a level this is 10^(-60/20) = 0.001, which SpokenIdea counts as silence. A test can raise
    // it in the middle of a recording.
    double dbfs = -60; // quiet
    // One second of sound: 16000 samples of 2 bytes each.
    int bytes = 32000;
    bool device = true;
    bool hasDevice() const override { return device; }
    void start(const QString &path) override { file = path; }
    QCoro::Task<QString> stop() override
    {
        // The path is returned even if the file can't be opened; the caller then gets a name with
        // no recording behind it.
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(wav(bytes));
        co_return QString(file); // a copy: QCoro 0.8 moves a returned member out
    }
    std::optional<double> levelDbfs() override { return dbfs; }

    // A 16 kHz mono 16-bit PCM file with `bytes` of samples.
    static QByteArray wav(int bytes)
    {
        // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the
        // data chunk's head. wav(4096) is therefore 4140 bytes long.
        QByteArray out("RIFF");
        const auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char *>(&v), 4); };
        const auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char *>(&v), 2); };
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
        u32(36 + bytes);
        out.append("WAVEfmt ");
        // The format chunk has 16 bytes: PCM, one channel, 16000 samples a second, 32000 bytes a
        // second (16000 x 2), 2 bytes a frame, 16 bits a sample. Players derive the duration from
        // these, so the rates must agree with each other.
        u32(16);
        u16(1);
        u16(1);
        u32(16000);
        u32(32000);
        u16(2);
        u16(16);
        out.append("data");
        u32(bytes);
        out.append(QByteArray(bytes, '\0'));
        return out;
    }
};

// Waits for both the chosen workgroup and the team list, because a click on "create" or a team
// choice before that would act on a half-filled form. isVisibleTo() asks about visibility relative
// to the dialog, so it doesn't depend on the window itself being on screen.
bool loaded(NewProjectDialog &dialog)
{
    return spinUntil([&] {
        return !dialog.selectedWorkgroup().isEmpty()
            && dialog.findChild<QComboBox *>("new-project.team")->isVisibleTo(&dialog);
    });
}

} // namespace

// Qt Test runs the private slots as tests; a slot with the suffix _data fills the table for the
// test of the same name, which then runs once for each row.
class TestNewProjectDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Makes QStandardPaths return test locations, so files placed by it stay out of the user's own
    // folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test and each data row. Without it, the express account set by one test
    // would still be there when accountRefreshRemovesTheFlowChoice expects an ordinary one.
    void init() { TestResets::resetAll(); }

    // Rows for turning a finished name into a slug: Cyrillic is transliterated, runs of other
    // characters become one dash, and no dash is left at either end.
    void slugFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("words") << "Мой Проект 2"
                               << "moy-proekt-2";
        QTest::newRow("dash and marks") << "  Новый—сайт!! "
                                        << "novyy-sayt";
        // The hard sign yields nothing and "ё" becomes "e".
        QTest::newRow("hard sign and yo") << "Съёмка"
                                          << "semka";
        // The four words give 5 + 7 + 8 + 7 letters and 3 dashes, exactly 30 characters, so the
        // rest of the name is cut off.
        QTest::newRow("long") << "Очень длинное название проекта для проверки"
                              << "ochen-dlinnoe-nazvanie-proekta";
        // 10 + 1 + 10 + 1 + 8 = 30 characters: the limit falls just before the next dash and the
        // last word stays whole.
        QTest::newRow("cut before a dash") << "abcdefghij abcdefghij abcdefgh xyz"
                                           << "abcdefghij-abcdefghij-abcdefgh";
        // Here the 30th character would be the dash itself. It is dropped, which leaves 29
        // characters.
        QTest::newRow("cut at a dash") << "abcdefghij abcdefghij abcdefg xyz"
                                       << "abcdefghij-abcdefghij-abcdefg";
    }
    void slugFromName()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        // The leading :: is needed: inside the class the plain name means the test slot, which
        // hides the function under test.
        QCOMPARE(::slugFromName(name), slug);
        QVERIFY(::slugFromName(name).size() <= 30);
    }

    // Rows for text typed straight into the slug field. Unlike a finished slug, it is cleaned
    // while still incomplete, so some results differ from slugFromName.
    void slugInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("slug");
        QTest::newRow("leading dash") << "-abc"
                                      << "abc";
        QTest::newRow("underscores") << "a__b"
                                     << "a-b";
        // A mark such as "!" vanishes without a dash, whereas the dot in the Cyrillic row below
        // becomes one.
        QTest::newRow("other marks") << "a!b"
                                     << "ab";
        QTest::newRow("words") << "Hello World"
                               << "hello-world";
        // If this dash were removed at once, nobody could type "a-b" one key at a time.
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
        // Text that needs no cleaning passes through with its caret untouched. The arguments are
        // the old text, the new text and the caret in the new text.
        const auto same = SlugInputFormatter::formatEditUpdate("ab", "abc", 3);
        QCOMPARE(same.first, QStringLiteral("abc"));
        QCOMPARE(same.second, 3);
    }

    // Follows the whole successful path: typing, the slug's link to the name, the team, the flow,
    // the request body and the id that the dialog hands back.
    void createSendsTheFormAndClosesWithTheId()
    {
        Fixture f({group("w1", "Студия")});
        // The id comes as a number here and as a string in other tests; createdId() must give a
        // string either way.
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", 77}, {"slug", "moy-proekt"}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        // One workgroup: no owner choice.
        QVERIFY(!dialog.findChild<QComboBox *>("new-project.workgroup")->isVisible());
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Мой проект"));
        QCOMPARE(dialog.findChild<QLineEdit *>("new-project.slug")->text(), QStringLiteral("moy-proekt"));
        auto *slug = dialog.findChild<QLineEdit *>("new-project.slug");
        // One key press in the slug field is enough to cut its link to the name.
        typeText(slug, QStringLiteral("-"));
        QCOMPARE(slug->text(), QStringLiteral("moy-proekt-"));
        // Edited once: the name no longer drives the slug.
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral(" два"));
        QCOMPARE(slug->text(), QStringLiteral("moy-proekt-"));
        typeText(dialog.findChild<QPlainTextEdit *>("new-project.idea"), QStringLiteral("  Магазин цветов  "));
        auto *team = dialog.findChild<QComboBox *>("new-project.team");
        // setCurrentIndex() doesn't emit activated(), which Qt reserves for a choice by the user,
        // so the signal is emitted by hand. Index 1 is the team with id 5.
        team->setCurrentIndex(1);
        Q_EMIT team->activated(1);
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.flow.express"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.isVisible(); }));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createdId(), QStringLiteral("77"));
        const QJsonObject sent = f.lastCreate();
        // The body differs from the fields: the name and idea lose their outer spaces, the slug
        // "moy-proekt-" loses its trailing dash, and the numeric team id goes out as the string
        // "5". With no source chosen, clone_from is still present but empty.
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
        // A name of spaces only counts as empty. The error is checked right after the click
        // without waiting, since no request is involved.
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("   "));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QCOMPARE(dialog.error(), QStringLiteral("Заполните название проекта"));
        QVERIFY(dialog.findChild<QLabel *>("new-project.error")->isVisible());
        QVERIFY(f.service.requestsTo("POST", "/api/workgroups/w1/projects").isEmpty());
    }

    // Two ways to fail: an error status whose "detail" text is shown as it is, and a success
    // status whose body holds no project.
    void refusedCreateKeepsTheForm_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << 409 << QJsonObject{{"detail", "Слаг занят"}} << QStringLiteral("Слаг занят");
        // An answer without the project is no success: nothing would open.
        QTest::newRow("no project in the answer")
            << 201 << QJsonObject{}
            << QStringLiteral(
                   "Платформа не вернула созданный проект. Обновите список проектов: возможно, он уже создан.");
    }
    void refusedCreateKeepsTheForm()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        Fixture f({group("w1", "Студия")});
        f.service.answer("POST", "/api/workgroups/w1/projects", status, answer);
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Проект"));
        typeText(dialog.findChild<QPlainTextEdit *>("new-project.idea"), QStringLiteral("Идея"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        // The refusal arrives with the service's answer, so it has to be awaited, unlike the error
        // for an empty name.
        QVERIFY(spinUntil([&] { return !dialog.error().isEmpty(); }));
        QCOMPARE(dialog.error(), error);
        QVERIFY(dialog.isVisible());
        // After a refusal the user must be able to correct one field and try again, so the texts,
        // the derived slug and both buttons have to survive the attempt.
        QCOMPARE(dialog.findChild<QLineEdit *>("new-project.name")->text(), QStringLiteral("Проект"));
        QCOMPARE(dialog.findChild<QLineEdit *>("new-project.slug")->text(), QStringLiteral("proekt"));
        QCOMPARE(dialog.findChild<QPlainTextEdit *>("new-project.idea")->toPlainText(), QStringLiteral("Идея"));
        QVERIFY(dialog.findChild<QPushButton *>("new-project.create")->isEnabled());
        QVERIFY(dialog.findChild<QPushButton *>("new-project.cancel")->isEnabled());
    }

    // In a dialog too low for its form, the refusal is in view beside the
    // button, not below the fold of the scrolling form.
    void refusalIsInViewOfALowDialog()
    {
        Fixture f({group("w1", "Студия")});
        f.service.answer("POST", "/api/workgroups/w1/projects", 409, QJsonObject{{"detail", "Слаг занят"}});
        NewProjectDialog dialog;
        dialog.resize(700, 360);
        dialog.show();
        // The visible region measured below means something only once the window is really
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(loaded(dialog));
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Проект"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.error().isEmpty(); }));
        // Lets the layout make room for the new error text before its position is measured.
        QApplication::processEvents();
        auto *error = dialog.findChild<QLabel *>("new-project.error");
        QVERIFY(error->isVisible());
        // visibleRegion() leaves out what parent widgets clip, so a label scrolled out of sight
        // yields an empty rectangle even though isVisible() is true.
        const QRect shown = error->visibleRegion().boundingRect();
        // The full height must be in view, but half the width is enough.
        QVERIFY2(shown.height() >= error->height() && shown.width() >= error->width() / 2,
                 qPrintable(QStringLiteral("visible part %1x%2 of %3x%4")
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(error->width())
                                .arg(error->height())));
        // The label's own coordinates start at 0,0, so its rectangle is moved into those of the
        // dialog before the two are compared.
        const QRect inDialog(error->mapTo(&dialog, QPoint(0, 0)), error->size());
        QVERIFY(dialog.rect().contains(inDialog));
    }

    // Covers two linked behaviours: choosing a source rewrites the texts for a copy, and changing
    // the workgroup clears the team and source, whose ids belong to the old one.
    void copySwitchesTextsAndAnotherGroupClearsChoices()
    {
        Fixture f({group("w1", "Студия"), group("w2", "Гости", "guest")});
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "n1"}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        QVERIFY(dialog.findChild<QComboBox *>("new-project.workgroup")->isVisible());
        auto *source = dialog.findChild<QComboBox *>("new-project.clone");
        // The source list arrives by a request of its own, which loaded() doesn't wait for.
        QVERIFY(spinUntil([&] { return source->isVisible(); }));
        QCOMPARE(source->itemText(0), QStringLiteral("С нуля"));
        QCOMPARE(source->itemText(1), QStringLiteral("Копия «Магазин» (shop)"));
        dialog.selectSource("src1");
        dialog.selectTeam("5");
        QCOMPARE(dialog.findChild<QPushButton *>("new-project.create")->text(), QStringLiteral("Создать копию"));
        QVERIFY(dialog.findChildren<QLabel *>().size() > 0);
        // The heading is searched for by its text among all labels, and the name of the chosen
        // source must appear in it.
        bool heading = false;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            heading |= label->text() == QStringLiteral("Чем отличается от «Магазин»");
        QVERIFY(heading);
        QCOMPARE(dialog.findChild<QPlainTextEdit *>("new-project.idea")->placeholderText(),
                 QStringLiteral("Другой заказчик, другие правила, что добавить или убрать"));

        // The spy is attached before the switch so that the signal can't be missed. It also skips
        // the load for w1, so a size of 1 means w2.
        QSignalSpy sourced(&dialog, &NewProjectDialog::sourcesLoaded);
        dialog.selectWorkgroup("w2");
        // The choices must be gone at once, before the answers for w2 arrive; otherwise a quick
        // click could send a team of w1 to w2.
        QCOMPARE(dialog.selectedTeam(), QString());
        QCOMPARE(dialog.selectedSource(), QString());
        // A guest of the workgroup gets no copy choice.
        QVERIFY(spinUntil([&] { return sourced.size() == 1; }));
        QCOMPARE(f.service.requestsTo("GET", "/api/workgroups/w2/teams").size(), 1);
        QVERIFY(!source->isVisible());
        QVERIFY(f.service.requestsTo("GET", "/api/workgroups/w2/projects").isEmpty());

        // Back in w1 the copy choice returns, but the earlier source doesn't, so it is selected
        // again.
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
        // Applied before the dialog is built, so the choice is hidden from the start. The service
        // also reports express, which keeps a refresh from undoing it.
        Account::instance()->apply(QJsonObject{{"express", true}});
        NewProjectDialog dialog;
        dialog.show();
        QVERIFY(loaded(dialog));
        QVERIFY(!dialog.findChild<QPushButton *>("new-project.flow.classic")->isVisible());
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("X проект"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.isVisible(); }));
        // The flow is sent even though the user was offered no choice.
        QCOMPARE(f.lastCreate().value("flow").toString(), QStringLiteral("express"));
    }

    void cancelReturnsNothing()
    {
        Fixture f({group("w1", "Студия")});
        QWidget parent;
        parent.show();
        // The outer optional tells whether the coroutine has finished, the inner one whether a
        // project was created. Cancelling sets the outer and leaves the inner empty.
        std::optional<std::optional<QString>> result;
        // The lambda takes pointers as parameters instead of capturing: parameters are kept in the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension.
        auto task = [](QWidget *p, std::optional<std::optional<QString>> *out) -> QCoro::Task<void> {
            auto show = showNewProjectDialog(p);
            *out = co_await std::move(show);
        }(&parent, &result);
        NewProjectDialog *dialog = nullptr;
        // showNewProjectDialog() creates the dialog itself, so the test finds it as a child of the
        // parent window.
        QVERIFY(spinUntil([&] { return (dialog = parent.findChild<NewProjectDialog *>()) && dialog->isVisible(); }));
        QTest::mouseClick(dialog->findChild<QPushButton *>("new-project.cancel"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return result.has_value(); }));
        QVERIFY(!result->has_value());
    }

    // Escape and the window's close button do nothing while the project is
    // created: the recording still goes up and the dialog closes with the id.
    void escapeWaitsForTheCreation()
    {
        Fixture f({group("w1", "Студия")});
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "p9"}}, 400);
        f.service.answer("POST", "/api/projects/p9/documents", 201, QJsonObject{{"id", "d1"}});
        QTemporaryDir dir;
        const QString recording = dir.filePath("idea.wav");
        QFile out(recording);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Well above the 1024 bytes below which a recording counts as empty. This test sets no
        // transcriber: the recording is uploaded whether or not it becomes text.
        out.write(FakeRecorder::wav(4096));
        out.close();
        QWidget parent;
        parent.show();
        std::optional<std::optional<QString>> result;
        auto task = [](QWidget *p, std::optional<std::optional<QString>> *out) -> QCoro::Task<void> {
            auto show = showNewProjectDialog(p);
            *out = co_await std::move(show);
        }(&parent, &result);
        NewProjectDialog *dialog = nullptr;
        QVERIFY(spinUntil([&] { return (dialog = parent.findChild<NewProjectDialog *>()) && dialog->isVisible(); }));
        QVERIFY(loaded(*dialog));
        dialog->spokenIdea()->useRecording(recording);
        typeText(dialog->findChild<QLineEdit *>("new-project.name"), QStringLiteral("Проект"));
        QTest::mouseClick(dialog->findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        // True directly after the click, so there is no gap in which Escape could still close the
        // dialog.
        QVERIFY(dialog->creating());
        // Both ways of closing are tried, the key and the window's close(), because Qt handles
        // them by different paths.
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        QVERIFY(dialog->isVisible());
        QVERIFY(spinUntil([&] { return result.has_value(); }));
        QCOMPARE(*result, std::optional<QString>(QStringLiteral("p9")));
        // Checked without further waiting: the upload must already have been sent when
        // showNewProjectDialog() returns the id.
        const auto uploads = f.service.requestsTo("POST", "/api/projects/p9/documents");
        QCOMPARE(uploads.size(), 1);
    }

    // The account refreshed at opening turns out to be an express account:
    // the flow choice goes, the express note shows and "express" is sent.
    void accountRefreshRemovesTheFlowChoice()
    {
        Fixture f({group("w1", "Студия")}, true);
        f.service.answer("POST", "/api/workgroups/w1/projects", 201, QJsonObject{{"id", "n1"}});
        // The test proves nothing unless the account starts as an ordinary one while the service
        // already answers with express.
        QVERIFY(!Account::instance()->express());
        NewProjectDialog dialog;
        dialog.show();
        auto *classic = dialog.findChild<QPushButton *>("new-project.flow.classic");
        auto *note = dialog.findChild<QWidget *>("new-project.flow.express-note");
        QVERIFY(classic->isVisible());
        QVERIFY(!note->isVisible());
        // Two waits, since the account changes first and the dialog follows it.
        QVERIFY(spinUntil([&] { return Account::instance()->express(); }));
        QVERIFY(spinUntil([&] { return !classic->isVisible(); }));
        QVERIFY(note->isVisible());
        QCOMPARE(dialog.flow(), QStringLiteral("express"));
        QVERIFY(loaded(dialog));
        typeText(dialog.findChild<QLineEdit *>("new-project.name"), QStringLiteral("Проект"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("new-project.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !dialog.isVisible(); }));
        QCOMPARE(f.lastCreate().value("flow").toString(), QStringLiteral("express"));
    }

    // The elapsed time counts once a second, the silence warning comes at 8 s
    // and goes with sound, and the finished recording can be listened to.
    void recordingFollowsTheClock()
    {
        VoiceViewsArea::install();
        ManualClock clock;
        // The factory hands ownership to SpokenIdea while the test keeps a raw pointer to change
        // the level and read the path. The factory may therefore run only once, and the recorder
        // must stay alive after the recording stops.
        auto *recorder = new FakeRecorder;
        SpokenIdea::setRecorderFactory([recorder] { return std::unique_ptr<IdeaRecorder>(recorder); });
        QStringList appended;
        transcribeWith([](QString, std::function<void(double)>) -> QCoro::Task<QString> {
            co_return QStringLiteral("Сказанное");
        });
        Fixture f({group("w1", "Студия")});
        NewProjectDialog dialog;
        dialog.show();
        SpokenIdea *idea = dialog.spokenIdea();
        auto *button = idea->findChild<QPushButton *>("new-project.record");
        auto *create = dialog.findChild<QPushButton *>("new-project.create");
        auto *silent = idea->findChild<QWidget *>("new-project.record.silent");
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(idea->recording());
        QVERIFY(idea->plannedFile().startsWith(SpokenIdea::recordingsFolder() + "/idea-"));
        // Creating is blocked during a recording, as its file isn't written until the stop.
        QVERIFY(!create->isEnabled());
        // The recorder stays at its quiet default, so seven seconds of silence pass here: one
        // short of the warning.
        clock.advance(std::chrono::seconds(7));
        QCOMPARE(button->text(), QStringLiteral("Остановить · 0:07"));
        QVERIFY(!silent->isVisible());
        clock.advance(std::chrono::seconds(1));
        QVERIFY(silent->isVisible());
        // The warning is the voice area's bar: its button opens the sound settings.
        QTemporaryDir bin;
        const QString opened = bin.filePath("opened");
        // A script named like the sound settings program stands in for it and writes its arguments
        // to a file, so the existence of that file proves the launch.
        QFile panel(bin.filePath("pavucontrol"));
        QVERIFY(panel.open(QIODevice::WriteOnly));
        panel.write("#!/bin/sh\necho \"$@\" > '" + opened.toUtf8() + "'\n");
        panel.close();
        // Without the execute bit the script couldn't be started as a program.
        panel.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto *settings = silent->findChild<QPushButton *>("mic.settings");
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->text(), QStringLiteral("Открыть настройки"));
        const QByteArray path = qgetenv("PATH");
        // With this folder as the whole PATH, a real pavucontrol on the machine can't be started.
        // The script itself needs no PATH: it names /bin/sh in full and echo is built into the
        // shell. The old value comes back right after the click, so the program has to be looked
        // up during the click.
        qputenv("PATH", bin.path().toUtf8());
        settings->click();
        qputenv("PATH", path);
        QVERIFY(spinUntil([&] { return QFile::exists(opened); }));
        recorder->dbfs = -20; // sound: level 0.1
        // Half a second is enough for the next level reading to see the louder value.
        clock.advance(std::chrono::milliseconds(500));
        QVERIFY(!silent->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        // Stopping and transcribing are separate asynchronous steps; both must end before the
        // text, the player and the button are checked.
        QVERIFY(spinUntil([&] { return !idea->recording() && !idea->transcribing(); }));
        QCOMPARE(idea->recordedFile(), recorder->file);
        QCOMPARE(dialog.findChild<QPlainTextEdit *>("new-project.idea")->toPlainText(), QStringLiteral("Сказанное"));
        QVERIFY(create->isEnabled());
        auto *player = idea->findChild<AudioPlayerBar *>();
        QVERIFY(player->isVisible());
        QCOMPARE(player->file(), recorder->file);
        QCOMPARE(player->findChild<QLabel *>("audio.label")->text(),
                 QStringLiteral("Запись идеи — ляжет в файлы проекта"));
        // The recorder's 32000 bytes at 32000 bytes a second make the total of 0:01.
        QCOMPARE(player->timeText(), QStringLiteral("0:00 / 0:01"));
        QCOMPARE(player->findChild<QToolButton *>("audio.play")->toolTip(), QStringLiteral("Слушать"));
        QCOMPARE(button->text(), QStringLiteral("Записать ещё"));
    }

    // The estimate is elapsed x (1 - fraction) / fraction: 10 s at 0.25 leaves 30 s, and 30 s at
    // 0.2 leaves 120 s, shown as 2:00. Near the start and near the end the text stays empty: 0.04
    // would give a shaky 240 s, 0.85 under 2 s.
    void transcriptionEstimate_data()
    {
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("eta");
        QTest::newRow("too early") << 10000 << 0.04 << "";
        QTest::newRow("seconds") << 10000 << 0.25 << "осталось ~30 с";
        QTest::newRow("minutes") << 30000 << 0.2 << "осталось ~2:00";
        QTest::newRow("almost done") << 10000 << 0.85 << "";
        QTest::newRow("done") << 10000 << 1.0 << "";
    }
    void transcriptionEstimate()
    {
        QFETCH(int, elapsedMs);
        QFETCH(double, fraction);
        QFETCH(QString, eta);
        QCOMPARE(SpokenIdea::transcribeEta(std::chrono::milliseconds(elapsedMs), fraction), eta);
    }

    // The label beside the progress circle carries the estimate.
    void transcriptionLabelShowsTheEstimate()
    {
        ManualClock clock;
        QTemporaryDir dir;
        const QString file = dir.filePath("idea.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(FakeRecorder::wav(4096));
        out.close();
        // Keeps the progress callback that the transcriber receives, so the test decides when
        // progress is reported.
        std::function<void(double)> report;
        bool finish = false;
        transcribeWith([&](QString, std::function<void(double)> progress) -> QCoro::Task<QString> {
            report = progress;
            // The sleep follows the manual clock, so the transcription stays pending until the
            // test both sets finish and advances the time.
            while (!finish)
                co_await Clock::sleep(std::chrono::seconds(1));
            co_return QStringLiteral("Готово");
        });
        SpokenIdea idea({});
        idea.useRecording(file);
        QVERIFY(idea.transcribing());
        // Before the first report there is neither a percentage nor an estimate.
        QCOMPARE(idea.transcribeLabel(), QStringLiteral("Расшифровываю…"));
        // The clock moves before the report, because the estimate needs the elapsed time: 10 s for
        // a quarter of the work leaves 30 s.
        clock.advance(std::chrono::seconds(10));
        report(0.25);
        QCOMPARE(idea.transcribeLabel(), QStringLiteral("Расшифровка 25% · осталось ~30 с"));
        // Set before the clock advances; the other way round, the loop would wake, find it false
        // and sleep again.
        finish = true;
        clock.advance(std::chrono::seconds(1));
        QVERIFY(spinUntil([&] { return !idea.transcribing(); }));
    }

    // The limit is 1024 bytes, and a file of exactly that size is still transcribed.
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
        // Plain zero bytes without a WAV header: the size of the file alone decides here.
        out.write(QByteArray(bytes, '\0'));
        out.close();
        int calls = 0;
        transcribeWith([&calls](QString, std::function<void(double)> progress) -> QCoro::Task<QString> {
            ++calls;
            progress(0.5);
            co_return QStringLiteral("Сказанная идея");
        });
        QStringList appended;
        SpokenIdea idea([&](const QString &text) { appended << text; });
        idea.useRecording(file);
        QVERIFY(spinUntil([&] { return !idea.transcribing(); }));
        // Counting the calls shows that a short file never reaches the voice port, rather than
        // having its transcript thrown away.
        QCOMPARE(calls, transcribed ? 1 : 0);
        QCOMPARE(appended, transcribed ? QStringList{"Сказанная идея"} : QStringList{});
        QCOMPARE(idea.recordError(), transcribed ? QString() : QStringLiteral("Запись пустая — повторите"));
        Ports::remove<Voice>();
    }

    // Typed text is trimmed before joining, so an idea of spaces only counts as empty and gets no
    // blank line in front of the transcript.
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
        transcribeWith([](QString, std::function<void(double)>) -> QCoro::Task<QString> {
            co_return QStringLiteral("Сказанное");
        });
        // The dialog is never shown; the transcript has to reach the idea field regardless.
        NewProjectDialog dialog;
        auto *idea = dialog.findChild<QPlainTextEdit *>("new-project.idea");
        idea->setPlainText(typed);
        dialog.spokenIdea()->useRecording(file);
        QVERIFY(spinUntil([&] { return !dialog.spokenIdea()->transcribing(); }));
        QCOMPARE(idea->toPlainText(), result);
        Ports::remove<Voice>();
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
        transcribeWith([&calls](QString, std::function<void(double)>) -> QCoro::Task<QString> {
            // The first call fails and the second succeeds, so one transcriber serves both the
            // failure and the retry. The text of the exception ends up in the message for the
            // user.
            if (++calls == 1)
                throw std::runtime_error("нет модели");
            co_return QStringLiteral("Вторая попытка");
        });
        QStringList appended;
        SpokenIdea idea([&](const QString &text) { appended << text; });
        // Shown because the retry button's isVisible() is true only if its parent is visible as
        // well.
        idea.show();
        idea.useRecording(file);
        QVERIFY(spinUntil([&] { return idea.transcriptionFailed(); }));
        QCOMPARE(idea.recordError(), QStringLiteral("Расшифровка не вышла: нет модели"));
        auto *retry = idea.findChild<QPushButton *>("new-project.record.retry");
        QVERIFY(retry->isVisible());
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !appended.isEmpty(); }));
        QCOMPARE(appended, QStringList{"Вторая попытка"});
        // A successful retry must also clear the failed state, or the offer to retry would remain.
        QVERIFY(!idea.transcriptionFailed());
        Ports::remove<Voice>();
    }

    // Without the voice port the recording stays untranscribed; once the
    // port is there, the retry transcribes it.
    void transcriptionWaitsForTheVoicePort()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("idea.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(2048, '\1'));
        out.close();
        QStringList appended;
        SpokenIdea idea([&](const QString &text) { appended << text; });
        idea.show();
        // No transcriber has been set at this point, so the failure comes from the missing port
        // and not from a transcription.
        idea.useRecording(file);
        QVERIFY(spinUntil([&] { return idea.transcriptionFailed(); }));
        QCOMPARE(idea.recordError(),
                 QStringLiteral("Расшифровка не вышла: распознавание речи не подключено. Запись "
                                "ляжет в файлы проекта."));
        QStringList files;
        // This lambda is an ordinary function: it notes the path at the moment of the call and
        // returns the task of an inner coroutine. The inner one captures nothing, so it may
        // outlive the temporary lambda it came from.
        transcribeWith([&files](QString recorded, std::function<void(double)>) {
            files << recorded;
            return []() -> QCoro::Task<QString> { co_return QStringLiteral("Сказанное"); }();
        });
        auto *retry = idea.findChild<QPushButton *>("new-project.record.retry");
        QVERIFY(retry && retry->isVisible());
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !appended.isEmpty(); }));
        // The retry passes the original file again, so the recording must be kept after a failure.
        QCOMPARE(files, QStringList{file});
        QCOMPARE(appended, QStringList{"Сказанное"});
        Ports::remove<Voice>();
    }

    // The limit is inclusive: exactly 8 s of silence already warns.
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
        // Levels 0.001 and 0.003 count as silence and 0.004 as sound, so the threshold lies
        // between the last two. The silence is timed from its first quiet reading, not from the
        // latest one.
        idea.onLevel(0.001, start);
        idea.onLevel(0.003, start.addSecs(2)); // still quiet: the start of the silence stays
        QCOMPARE(idea.silentSince(), start);
        QCOMPARE(SpokenIdea::silenceWarning(idea.silentSince(), start.addSecs(quietSeconds)), warned);
        idea.onLevel(0.004, start.addSecs(quietSeconds)); // sound ends the silence
        QVERIFY(!idea.silentSince().isValid());
        // Sound leaves an invalid start time, and with that no amount of later time may bring a
        // warning.
        QVERIFY(!SpokenIdea::silenceWarning(idea.silentSince(), start.addSecs(quietSeconds + 60)));
    }

    // The level is the amplitude 10^(dB/20), limited to 1: -20 gives 0.1, minus infinity gives 0,
    // and +6 would give about 2 but is cut to 1.
    void levelsFromDbfs()
    {
        QCOMPARE(SpokenIdea::levelFromDbfs(0), 1.0);
        QVERIFY(qAbs(SpokenIdea::levelFromDbfs(-20) - 0.1) < 1e-9);
        QCOMPARE(SpokenIdea::levelFromDbfs(-INFINITY), 0.0);
        QCOMPARE(SpokenIdea::levelFromDbfs(6), 1.0);
    }

    // The folder is made private whether or not a microphone is there.
    void recordingsFolderIsPrivate()
    {
        const QString folder = SpokenIdea::recordingsFolder();
        QVERIFY(!folder.startsWith(QDir::tempPath()));
        // Month, day and time are padded with zeros, so sorting by name is also sorting by time.
        QCOMPARE(SpokenIdea::recordingFileName(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7))),
                 QStringLiteral("idea-20250304-050607.wav"));
        QCOMPARE(SpokenIdea::formatElapsed(7), QStringLiteral("0:07"));
        QCOMPARE(SpokenIdea::formatElapsed(125), QStringLiteral("2:05"));
        // Every right of the group and of others; a private folder has none of these bits set.
        const auto open = QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
            | QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // Removed first so that the next call has to create the folder from nothing, with its
        // rights already closed.
        QDir(folder).removeRecursively();
        QCOMPARE(SpokenIdea::ensureRecordingsFolder(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).permissions() & open, QFileDevice::Permissions());
        // A folder left open by an older run is closed again.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        // Confirms the starting point: 0x7755 gives the group and others read and execute rights,
        // so the later check can't pass merely because the folder was closed all along.
        QVERIFY(QFileInfo(folder).permissions() & open);
        SpokenIdea::setRecorderFactory([] { return std::make_unique<FakeRecorder>(); });
        SpokenIdea idea({});
        // Starting a recording must tighten the rights by itself; the test doesn't call
        // ensureRecordingsFolder() a second time.
        idea.startRecord();
        QVERIFY2(idea.recording(), qPrintable(idea.recordError()));
        QCOMPARE(QFileInfo(folder).permissions() & open, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(idea.plannedFile()).absolutePath(), folder);
    }

    // Without a microphone the control says so and records nothing.
    void noMicrophoneIsSaid()
    {
        SpokenIdea::setRecorderFactory([] {
            // Only the device flag differs from the default recorder, so the refusal can come from
            // nothing but hasDevice().
            auto recorder = std::make_unique<FakeRecorder>();
            recorder->device = false;
            return recorder;
        });
        SpokenIdea idea({});
        idea.startRecord();
        QVERIFY(!idea.recording());
        QCOMPARE(idea.recordError(), QStringLiteral("Микрофон не найден — подключите его и попробуйте снова"));
    }
};

// Supplies main() with an application object, which widgets need. The .moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestNewProjectDialog)
#include "tst_new_project_dialog.moc"
