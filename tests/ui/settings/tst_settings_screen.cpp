// The settings panel as the user reaches it: the gear's side panel of the
// shell, with the real settings store, the views port filled by the
// settings area, and the root's navigator for the return to sign-in.
#include "core/app_settings.h"
#include "core/bench_reveal.h"
#include "core/nolva_theme.h"
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/notices/notices.h"
#include "services/ports/voice.h"
#include "services/updates/self_update.h"
#include "services/updates/update_checker.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/private_mic.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "support/type_text.h"
#include "support/update_bundles.h"
#include "ui/common/snack_bar.h"
#include "ui/common/wheel_guard.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/settings_screens_area.h"
#include "ui/settings/tool_paths_settings.h"
#include "ui/shell/settings_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

namespace {

// Drives the settings panel through its controls and compares the store, the page on top, the
// dialogs and the snack bar with what each action should cause. Shell builds the surroundings:
// temporary settings, a navigator, the side-panel host and the opened panel, where controls are
// found by object name. Store writes and dialogs complete asynchronously, so many checks wait with
// spinUntil, and a dialog is found or answered by name. Voice states come from ScriptedVoice
// placed in the Voice port; the microphone test installs VoiceArea instead. Process-wide state is
// reset before each test and each data row.
const QString kProd = QStringLiteral("https://nolva.ru");

// Makes a bare page whose object name is its identity: Shell::page() reads that name to tell
// "tabs" from "login".
QWidget *named(const QString &name)
{
    auto *page = new QLabel(name);
    page->setObjectName(name);
    return page;
}

// The shell around the panel: the navigator with a page, the side-panel
// host, the settings area installed, the panel opened as the gear does.
struct Shell
{
    // The area and the sign-in page are in place before the panel opens, and the host is shown
    // first because isVisible() is true only under a visible window. The screen is looked up once,
    // right after open(), so it stays null if the panel has not built it by then.
    explicit Shell(const QVariantMap &values) : settings(values)
    {
        SettingsScreensArea::install();
        // A factory, not a widget: the sign-in page is made when the application returns to it,
        // and page() then says "login".
        RootPages::setSignedOutPage([] { return named("login"); });
        navigator = new RootNavigator();
        navigator->push(named("tabs"));
        host = std::make_unique<SettingsHost>(navigator);
        host->resize(1200, 800);
        host->show();
        SettingsPanel::open();
        screen = host->settingsStack()->findChild<SettingsScreen *>();
    }
    // Gives null when there is no screen and also when no child has both this name and this type;
    // a QToolButton asked for as a QPushButton is not found.
    template<typename W>
    W *find(const QString &name) const
    {
        return screen ? screen->findChild<W *>(name) : nullptr;
    }
    QString page() const { return navigator->top()->objectName(); }

    // Declared before the host, so it is built first and destroyed last: the panel goes away while
    // the settings it follows still exist.
    TempSettings settings;
    RootNavigator *navigator = nullptr;
    std::unique_ptr<SettingsHost> host;
    // Borrowed from the host's widget tree, which owns it.
    SettingsScreen *screen = nullptr;
};

// Values given by the test are inserted last and replace the defaults under the same key.
// signedIn(true, {{"user_name", ""}}) therefore keeps the token and the address but empties the
// name. With in false no account keys are set.
QVariantMap signedIn(bool in, QVariantMap values = {})
{
    QVariantMap all{{"bench_visible", true}};
    if (in)
        all.insert({{"token", "tok-1"}, {"user_email", "anna@example.test"}, {"user_name", "Анна"}});
    all.insert(values);
    return all;
}

// A voice engine whose recogniser is in a state the test sets.
class ScriptedVoice final : public Voice
{
public:
    QCoro::Task<QString> transcribe(QString, std::function<void(double)>) override { co_return QString(); }
    LocalSpeech localSpeech() override { return state; }
    QList<InputDevice> inputDevices() const override { return devices; }
    // Installs nothing: it counts the call and reports failure, so a test can tell that the button
    // reached the engine.
    QCoro::Task<bool> installLocalSpeech() override
    {
        ++installs;
        co_return false;
    }
    // The state is stored before the signal goes out, so a slot that calls localSpeech() from it
    // reads the new state.
    void set(const LocalSpeech &next)
    {
        state = next;
        Q_EMIT changed();
    }

    LocalSpeech state;
    // Filling this list sends no changed(), so a test fills it before the engine enters the port.
    QList<InputDevice> devices;
    int installs = 0;
};

} // namespace

class TestSettingsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The ports, the notices centre and the snack bar are shared by the whole process.
    // whisperStatus, for one, needs to start without a Voice port, which its previous row has
    // filled.
    void init() { TestResets::resetAll(); }

    void opensInTheShellPanelWithItsSections()
    {
        Shell shell(signedIn(true));
        QVERIFY(shell.screen);
        QCOMPARE(shell.host->shownPanel(), QStringLiteral("settings"));
        // Titles are picked by object-name prefix and compared in the order findChildren returns
        // them. The whisper heading carries the same prefix but is left out, as it is not one of
        // the eight sections listed.
        QStringList order;
        for (QLabel *label : shell.screen->findChildren<QLabel *>())
            if (label->objectName().startsWith("settings.section.")
                && label->objectName() != "settings.section.whisper")
                order << label->text();
        QCOMPARE(order,
                 (QStringList{"Платформа", "Уведомления", "Папка проекта", "Работа с ИИ", "Обновления",
                              "Расшифровка голоса", "Запись", "Аккаунт"}));
        // No server address was stored, so the panel shows the production one by default.
        QCOMPARE(shell.find<QLabel>("settings.server")->text(), kProd);
        QCOMPARE(shell.find<QLabel>("settings.server.account")->text(), QStringLiteral("Анна · anna@example.test"));
        QCOMPARE(shell.find<QPushButton>("settings.logout")->text(), QStringLiteral("Выйти (Анна)"));
        QVERIFY(shell.find<ToolPathsSettings>("settings.tools"));
        // With no voice engine in the port the list holds just the system default. fitsThePanel
        // shows the other case: one device from the engine makes two entries.
        QCOMPARE(shell.find<QComboBox>("settings.device.main")->count(), 1);
        QCOMPARE(shell.find<QComboBox>("settings.device.main")->itemText(0), QStringLiteral("Системное по умолчанию"));

        shell.find<QToolButton>("settings.close")->click();
        QVERIFY(!SettingsPanel::instance()->isOpen());
    }

    // Each row starts on the production server, since no address is stored. tokenKept means that a
    // token exists afterwards, so it is false for the signed-out row, which had none to begin
    // with.
    void serverSwitch_data()
    {
        QTest::addColumn<bool>("in");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("answer"); // the dialog's button, "" for no dialog
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("tokenKept");
        QTest::addColumn<QString>("page");

        const QString bench = AppSettings::defaultBenchUrl();
        QTest::newRow("same segment does nothing") << true << "prod"
                                                   << "" << kProd << true << "tabs";
        QTest::newRow("signed out: no dialog, sign-in") << false << "bench"
                                                        << "" << bench << false << "login";
        // Cancelling must leave all three as they were: the server, the token and the page.
        QTest::newRow("signed in, cancelled") << true << "bench"
                                              << "backend-switch.cancel" << kProd << true << "tabs";
        QTest::newRow("signed in, confirmed") << true << "bench"
                                              << "backend-switch.confirm" << bench << false << "login";
    }
    void serverSwitch()
    {
        QFETCH(bool, in);
        QFETCH(QString, segment);
        QFETCH(QString, answer);
        QFETCH(QString, server);
        QFETCH(bool, tokenKept);
        QFETCH(QString, page);

        Shell shell(signedIn(in));
        // The segment name from the row completes the object name: "bench" gives
        // settings.backend.bench.
        auto *button = shell.find<QPushButton>("settings.backend." + segment);
        QVERIFY(button && button->isVisible());
        button->click();
        if (!answer.isEmpty()) {
            QDialog *dialog = openDialog("backend-switch");
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Перейти на «Тестовый стенд»?"));
            // The store changes under the open dialog: the panel follows in place.
            awaitTask(shell.settings->setUserName("Борис"));
            QCOMPARE(shell.find<QPushButton>("settings.logout")->text(), QStringLiteral("Выйти (Борис)"));
            QVERIFY(answerDialog("backend-switch", answer));
        } else {
            // Gives posted events a turn first; a dialog opened a moment after the click would
            // otherwise be missed and the check would pass for nothing.
            QTest::qWait(0);
            QVERIFY(!openDialog("backend-switch", 0));
        }
        // The address and the page are awaited together, because a change of server is finished
        // only when both have arrived. In rows where nothing moves the condition holds at once.
        QVERIFY(spinUntil([&] { return shell.settings->serverUrl() == server && shell.page() == page; }));
        QCOMPARE(!shell.settings->token().isEmpty(), tokenKept);
        // A move to another server closes the panel along with the session; a cancelled or
        // pointless switch leaves it open.
        QCOMPARE(SettingsPanel::instance()->isOpen(), page == "tabs");
        // The segment shows the server in use, and looks chosen.
        const QString used = server == kProd ? "prod" : "bench";
        // Found even in the rows where the panel has just closed, because the screen outlives the
        // closing. The checked segment has to match the server there too.
        auto *chosen = shell.find<QPushButton>("settings.backend." + used);
        QVERIFY(chosen->isChecked());
        if (page == "tabs") {
            auto *other = shell.find<QPushButton>("settings.backend." + QString(used == "prod" ? "bench" : "prod"));
            QVERIFY(!other->isChecked());
            // One point near the left edge, taken at the same place in both buttons, tells their
            // fills apart. Pixels are compared because a checked state alone does not prove that
            // the style shows it. This is done only while the panel is still open.
            const QPoint inside(8, chosen->height() / 2);
            QVERIFY(chosen->grab().toImage().pixelColor(inside) != other->grab().toImage().pixelColor(inside));
        }
    }

    void benchAddress_data()
    {
        QTest::addColumn<QString>("server"); // the stored server address
        QTest::addColumn<bool>("in");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("bench"); // stored bench address afterwards
        QTest::addColumn<QString>("field"); // the field afterwards
        QTest::addColumn<QString>("after"); // the server afterwards
        QTest::addColumn<QString>("snack");

        const QString def = AppSettings::defaultBenchUrl();
        const QString refused = "Адрес должен начинаться с http:// или https://";
        const QString note = "Адрес сохранён — сегмент «Тестовый стенд» будет вести на него";
        QTest::newRow("empty gives the default") << kProd << true << ""
                                                 << "" << def << def << kProd << note;
        // Goes the same way as empty input: "///" has no characters left once the slashes are
        // gone.
        QTest::newRow("only slashes give the default") << kProd << true << "///"
                                                       << "" << def << def << kProd << note;
        // The refused text stays in the field for the user to correct, while the store keeps the
        // default address.
        QTest::newRow("ftp is refused") << kProd << true << "ftp://host"
                                        << "" << def << "ftp://host" << kProd << refused;
        QTest::newRow("no scheme is refused") << kProd << true << "10.0.0.5"
                                              << "" << def << "10.0.0.5" << kProd << refused;
        QTest::newRow("trailing slashes go") << kProd << true << " http://10.0.0.5:8000// "
                                             << ""
                                             << "http://10.0.0.5:8000"
                                             << "http://10.0.0.5:8000" << kProd << note;
        // The stored server ends in a slash and the typed address does not, yet they count as the
        // same place: there is no dialog, the session stays and the server address keeps its
        // slash.
        QTest::newRow("bench in use, same address") << "http://10.0.0.5:8000/" << true << "http://10.0.0.5:8000"
                                                    << ""
                                                    << "http://10.0.0.5:8000"
                                                    << "http://10.0.0.5:8000"
                                                    << "http://10.0.0.5:8000/"
                                                    << "";
        // Cancelling declines the move, not the edit: the new bench address is stored and stays in
        // the field, while the application goes on using the old server with its token.
        QTest::newRow("bench in use, new address, cancelled") << "http://10.0.0.5:8000" << true << "http://10.0.0.6"
                                                              << "bench-url.cancel"
                                                              << "http://10.0.0.6"
                                                              << "http://10.0.0.6"
                                                              << "http://10.0.0.5:8000"
                                                              << "";
        QTest::newRow("bench in use, new address, confirmed") << "http://10.0.0.5:8000" << true << "http://10.0.0.6"
                                                              << "bench-url.confirm"
                                                              << "http://10.0.0.6"
                                                              << "http://10.0.0.6"
                                                              << "http://10.0.0.6"
                                                              << "";
        // With no session to lose there is nothing to ask about, so the server follows the new
        // address at once, without its trailing slash.
        QTest::newRow("bench in use, signed out: moves without asking")
            << "http://10.0.0.5:8000" << false << "https://bench.example.test/"
            << ""
            << "https://bench.example.test"
            << "https://bench.example.test"
            << "https://bench.example.test"
            << "";
    }
    void benchAddress()
    {
        QFETCH(QString, server);
        QFETCH(bool, in);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, bench);
        QFETCH(QString, field);
        QFETCH(QString, after);
        QFETCH(QString, snack);

        QVariantMap values = signedIn(in);
        // Set after signedIn() so that the row decides which server is in use; kProd means the
        // bench address is edited while it is not being used.
        values.insert("server_url", server);
        Shell shell(values);
        auto *edit = shell.find<QLineEdit>("settings.bench-url");
        QVERIFY(edit && edit->isVisible());
        // The snack bar remembers its last message, so a silent row can only be proved by
        // comparing with the message from before the edit.
        const QString before = SnackBar::lastMessage();
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        if (!answer.isEmpty()) {
            QDialog *dialog = openDialog("bench-url");
            QVERIFY(dialog);
            // The question has to name the cleaned address that would be used, not the raw text
            // typed.
            QVERIFY(dialog->findChild<QLabel *>("bench-url.text")->text().contains(bench));
            QVERIFY(answerDialog("bench-url", answer));
        }
        // Runs for the refused rows as well: there the stored address and the field differ, and
        // both must match their own column.
        QVERIFY(spinUntil([&] { return shell.settings->benchUrl() == bench && edit->text() == field; }));
        QVERIFY(spinUntil([&] { return shell.settings->serverUrl() == after; }));
        if (!snack.isEmpty())
            QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == snack; }));
        else
            QCOMPARE(SnackBar::lastMessage(), before);
        // A plain text comparison of the row's own values. In the "same address" row both have the
        // trailing slash, so nothing counts as moved and the token must survive.
        const bool moved = after != server;
        // Empty either because the move ended the session or because there was no session at the
        // start.
        QCOMPARE(shell.settings->token().isEmpty(), moved || !in);
        QCOMPARE(shell.page(), moved ? QStringLiteral("login") : QStringLiteral("tabs"));
    }

    void logoutAsksAndReturnsToSignIn_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("page");
        QTest::newRow("cancelled") << "logout.cancel"
                                   << "tabs";
        QTest::newRow("confirmed") << "logout.confirm"
                                   << "login";
    }
    void logoutAsksAndReturnsToSignIn()
    {
        QFETCH(QString, answer);
        QFETCH(QString, page);
        // An empty name makes the button fall back to the e-mail address, which the next check
        // reads.
        Shell shell(signedIn(true, {{"user_name", ""}}));
        QCOMPARE(shell.find<QPushButton>("settings.logout")->text(), QStringLiteral("Выйти (anna@example.test)"));
        shell.find<QPushButton>("settings.logout")->click();
        QVERIFY(openDialog("logout"));
        QVERIFY(answerDialog("logout", answer));
        QVERIFY(spinUntil([&] { return shell.page() == page; }));
        // Both comparisons work in both directions: confirming must clear the token and the
        // address, and cancelling must keep them.
        QCOMPARE(shell.settings->token().isEmpty(), page == "login");
        QCOMPARE(shell.settings->userEmail().isEmpty(), page == "login");
    }

    // Controls write their settings and follow changes made elsewhere; a
    // field the user is typing in keeps the user's text.
    void controlsWriteAndFollowTheStore()
    {
        // An empty language stands for automatic detection, which is its own entry in the box.
        Shell shell(signedIn(true, {{"language", ""}}));
        auto *autoSync = shell.find<QCheckBox>("settings.autosync");
        // Nothing is stored for this switch, so the tick comes from its default.
        QVERIFY(autoSync->isChecked());
        autoSync->click();
        QVERIFY(spinUntil([&] { return !shell.settings->autoSync(); }));
        // A separate wait from the one above: the value in memory changes first for the reader,
        // and the file is checked on its own, where "off" is written as "0".
        QVERIFY(spinUntil([&] { return shell.settings.fileValues().value("auto_sync").toString() == "0"; }));
        // Awaiting the setter is enough here: by the time it finishes the box has already
        // followed, so the check needs no wait.
        awaitTask(shell.settings->setAutoSync(true));
        QVERIFY(autoSync->isChecked());

        auto *language = shell.find<QComboBox>("settings.language");
        QCOMPARE(language->currentText(), QStringLiteral("Определять автоматически"));
        awaitTask(shell.settings->setLanguage("en"));
        QCOMPARE(language->currentText(), QStringLiteral("English"));

        auto *stt = shell.find<QCheckBox>("settings.stt");
        stt->click();
        QVERIFY(spinUntil([&] { return shell.settings->serverTranscription(); }));
        QVERIFY(shell.find<QLabel>("settings.stt.note")->text().startsWith("Helper отправляет в Nolva"));

        // The model field sits in a folding part, and it has to be open before the field is
        // visible and can take the focus.
        shell.find<QToolButton>("settings.critic")->click();
        auto *model = shell.find<QLineEdit>("settings.critic.model");
        QVERIFY(model->isVisible());
        model->setFocus();
        // The blanks are typed on purpose. The store receives "gpt-5", while the field keeps "
        // gpt-5 "; writing the trimmed text back would disturb the user in mid-word.
        typeText(model, " gpt-5 ");
        QVERIFY(spinUntil([&] { return shell.settings->codeReviewerModel() == "gpt-5"; }));
        // The field still has the focus, so this outside change must not replace its text.
        awaitTask(shell.settings->setCodeReviewerModel("other"));
        QCOMPARE(model->text(), QStringLiteral(" gpt-5 "));

        // Paths the store gets elsewhere fill only empty fields.
        auto *whisper = shell.find<QLineEdit>("settings.whisper.path");
        auto *ggml = shell.find<QLineEdit>("settings.whisper.model");
        // Makes this field non-empty and leaves the model field empty, so that the two values
        // arriving next meet one case each.
        whisper->setText("/my/whisper-cli");
        awaitTask(shell.settings->setWhisperPath("/found/whisper-cli"));
        awaitTask(shell.settings->setWhisperModel("/found/ggml-base.bin"));
        QCOMPARE(whisper->text(), QStringLiteral("/my/whisper-cli"));
        QCOMPARE(ggml->text(), QStringLiteral("/found/ggml-base.bin"));
    }

    // The wheel over a combo box the user has not clicked scrolls the panel
    // and leaves the setting alone; once the box has the focus the wheel
    // changes it.
    void wheelOverAComboScrollsThePanel()
    {
        // The guard has to be in place before the first wheel event; by itself a combo box changes
        // its entry on the wheel without being clicked.
        WheelGuard::install();
        Shell shell(signedIn(true, {{"language", "ru"}}));
        shell.host->resize(1000, 700);
        auto *language = shell.find<QComboBox>("settings.language");
        QScrollArea *scroll = nullptr;
        // Climbs from the box to the nearest enclosing scroll area, the one the passed-on wheel
        // should move.
        for (QWidget *w = language->parentWidget(); w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        QVERIFY(scroll);
        // Until the layout gives the bar a range there is nothing to scroll, and the check on its
        // value could not succeed.
        QVERIFY(spinUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        scroll->verticalScrollBar()->setValue(0);
        // Sends one notch downwards straight to the box, as the system would with the pointer over
        // its middle. On a box that accepts it, a notch down selects the next entry, here
        // "Русский" to "English".
        const auto wheel = [language] {
            const QPointF at(language->width() / 2.0, language->height() / 2.0);
            QWheelEvent event(at, language->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(language, &event);
        };
        wheel();
        QCOMPARE(language->currentText(), QStringLiteral("Русский"));
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // A combo box normally takes the focus from the wheel. StrongFocus leaves that out;
        // otherwise the first notch would give the box the focus and the next one would change the
        // setting.
        QCOMPARE(language->focusPolicy(), Qt::StrongFocus);
        // A store write started by the wheel could still be on its way, so pending events run
        // before the setting is declared unchanged.
        QApplication::processEvents();
        QCOMPARE(shell.settings->language(), QStringLiteral("ru"));

        language->setFocus();
        QVERIFY(spinUntil([&] { return language->hasFocus(); }));
        // The very same event as before; only the focus differs, and now it changes the entry and
        // the store.
        wheel();
        QCOMPARE(language->currentText(), QStringLiteral("English"));
        QVERIFY(spinUntil([&] { return shell.settings->language() == "en"; }));
    }

    // Typing clears a tool's status line at once; a search disables the
    // fields and "Выбрать".
    void toolPathsBlockInThePanel()
    {
        Shell shell(signedIn(true));
        auto *tools = shell.find<ToolPathsSettings>("settings.tools");
        auto *python = tools->findChild<QLineEdit *>("settings.tools.python");
        auto *status = tools->findChild<QLabel *>("settings.tools.python.status");
        // The fallback path is shown as a placeholder, so the field itself is still empty and no
        // status line is shown.
        QCOMPARE(python->placeholderText(), QStringLiteral("/usr/bin/python3"));
        QVERIFY(!status->isVisible());
        // A search whose answer is held: both fields and both picks are off meanwhile.
        std::optional<QCoro::Task<void>> held;
        // Replaces the real lookup with one that returns the bare name it was given. The panel
        // does not take that for a found program, so the status line asks the user to pick python3
        // by hand.
        tools->state()->setSearch([](QString name) -> QCoro::Task<QString> { co_return name; });
        tools->findChild<QPushButton *>("settings.tools.find")->click();
        QVERIFY(spinUntil([&] { return !tools->state()->state().searching; }, 30000));
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("Python не найден — выберите python3 вручную."));
        // Typing needs the focus, and the focus also shields the field from values arriving from
        // the store.
        python->setFocus();
        typeText(python, "/x");
        // Checked without waiting: the outdated status must go with the typing itself, not after
        // the store has saved the path.
        QVERIFY(!status->isVisible());
        QVERIFY(spinUntil([&] { return shell.settings->pythonPath() == "/x"; }));
        // Stored elsewhere while the field is not focused: shown in place.
        python->clearFocus();
        awaitTask(shell.settings->setPythonPath("/usr/bin/python3"));
        QCOMPARE(python->text(), QStringLiteral("/usr/bin/python3"));
    }
    // The notifications section: the switch empties the centre only when
    // ticked, the reset asks first and follows the centre's count.
    // The recogniser's state block, redrawn in place while a path is typed.
    void whisperStatus_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("logLines");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<bool>("install");
        QTest::addColumn<int>("shownLogLines");
        // The last three columns are the progress bar, the install button and the number of log
        // lines shown.
        QTest::newRow("ready") << "ready" << 1.0 << true << 0 << "✓ whisper готов к работе" << false << false << 0;
        // The phase is idle, yet a known program and model are enough to report readiness. The
        // three log lines stay hidden, as nothing is running and nothing has failed.
        QTest::newRow("found while idle")
            << "idle" << 0.0 << true << 3 << "✓ whisper готов к работе" << false << false << 0;
        // Idle with nothing found is the state that offers the install button.
        QTest::newRow("nothing yet") << "idle" << 0.0 << false << 0
                                     << "Для расшифровки на этом компьютере установите Whisper и модель. Пока запись "
                                        "обрабатывает сервер Nolva."
                                     << false << true << 0;
        // A progress of -1 means that it is unknown; the bar is shown all the same. A long log is
        // shortened while work goes on: 14 lines appear as 11, with an ellipsis at the end.
        QTest::newRow("installing, long log")
            << "installing" << -1.0 << false << 14 << "Установка whisper…" << true << false << 11;
        // The fraction is shown as whole percent: 0.424 reads as 42%. Two log lines are below the
        // limit and appear unshortened.
        QTest::newRow("model 42%") << "downloadingModel" << 0.424 << false << 2 << "Скачивается модель 42%" << true
                                   << false << 2;
        // Without a known length the text drops the percentage instead of showing a negative one.
        QTest::newRow("model, no length")
            << "downloadingModel" << -1.0 << false << 0 << "Скачивается модель…" << true << false << 0;
        // After a failure the log is not shortened, all 12 lines stay, and the install button
        // comes back for another try.
        QTest::newRow("failed") << "failed" << 0.0 << false << 12 << "Установка не получилась: нет brew" << false
                                << true << 12;
    }

    void whisperStatus()
    {
        QFETCH(QString, phase);
        QFETCH(double, progress);
        QFETCH(bool, found);
        QFETCH(int, logLines);
        QFETCH(QString, text);
        QFETCH(bool, bar);
        QFETCH(bool, install);
        QFETCH(int, shownLogLines);
        Shell shell(signedIn(true));
        // No engine is in the port yet, so the whole block is hidden and the path field says that
        // nothing was found.
        QVERIFY(!shell.find<QWidget>("settings.whisper.status")->isVisible());
        QCOMPARE(shell.find<QLineEdit>("settings.whisper.path")->placeholderText(), QStringLiteral("не найдено"));

        auto owned = std::make_unique<ScriptedVoice>();
        // The port takes ownership of the engine; this plain pointer lets the test go on changing
        // its state.
        ScriptedVoice *voice = owned.get();
        Ports::install<Voice>(std::move(owned));
        // The engine arrives after the panel has opened, and the block has to appear without
        // reopening it.
        QVERIFY(shell.find<QWidget>("settings.whisper.status")->isVisible());
        auto *path = shell.find<QLineEdit>("settings.whisper.path");
        // A widget gets the focus only in an active window, and the rest of the test depends on
        // the path field having it.
        QApplication::setActiveWindow(shell.host.get());
        QVERIFY(QTest::qWaitForWindowActive(shell.host.get()));
        path->setFocus();
        QTRY_VERIFY(path->hasFocus());
        // An unfinished path, typed before the engine's state changes: the redraw below must not
        // replace this text or move the focus.
        typeText(path, "/opt/wh");

        Voice::LocalSpeech state;
        state.phase = phase;
        state.progress = progress;
        // Program and model are set together, as the readiness text needs both.
        if (found) {
            state.program = "/found/whisper-cli";
            state.model = "/found/ggml-large-v3-turbo.bin";
        }
        if (phase == "failed")
            state.error = "нет brew";
        QStringList log;
        for (int i = 1; i <= logLines; ++i)
            log << QStringLiteral("строка %1").arg(i);
        state.log = log.join('\n');
        voice->set(state);

        // Read straight after set() without waiting, so the block has to be redrawn within the
        // signal itself.
        QCOMPARE(shell.find<QLabel>("settings.whisper.text")->text(), text);
        QCOMPARE(shell.find<QProgressBar>("settings.whisper.bar")->isVisible(), bar);
        auto *installButton = shell.find<QPushButton>("settings.whisper.install");
        QCOMPARE(installButton->isVisible(), install);
        auto *shownLog = shell.find<QLabel>("settings.whisper.log");
        // A hidden label stands for zero lines, because splitting an empty text still gives one
        // element.
        QCOMPARE(shownLog->isVisible(), shownLogLines > 0);
        if (shownLogLines > 0)
            QCOMPARE(shownLog->text().split('\n').size(), shownLogLines);
        // Applies while work is running, the "installing" row; the failed row has 12 lines but no
        // bar and is shown whole.
        if (logLines > 10 && bar)
            QVERIFY(shownLog->text().endsWith("…"));
        QCOMPARE(path->text(), QStringLiteral("/opt/wh"));
        QVERIFY(path->hasFocus());
        // A found path goes into the placeholder, not into the text, so it is not mistaken for
        // something the user entered.
        QCOMPARE(shell.find<QLineEdit>("settings.whisper.model")->placeholderText(),
                 found ? QStringLiteral("/found/ggml-large-v3-turbo.bin") : QStringLiteral("не найдено"));
        if (install) {
            installButton->click();
            QVERIFY(spinUntil([&] { return voice->installs == 1; }));
        }
    }

    // The microphone check runs for real on the main track's input of the
    // private sound server: silence, then speech.
    void microphoneCheckOnTheRealEngine()
    {
        PrivateMic mic;
        // A machine that cannot provide the private sound server skips the test instead of failing
        // it.
        if (!mic.skipReason().isEmpty())
            QSKIP(qPrintable(mic.skipReason()));
        QTemporaryDir files;
        const QString speech = files.filePath("speech.wav");
        QVERIFY(PrivateMic::speak("Раз, два, три. Проверка микрофона, проверка связи.", speech));
        // The device is stored before the engine exists, so the picker has to select it later,
        // when the engine lists it.
        Shell shell(signedIn(true, {{"main_device", mic.device()}}));
        QVERIFY(!shell.find<QWidget>("settings.mic")->isVisible());
        VoiceArea::install();
        QVERIFY(shell.find<QWidget>("settings.mic")->isVisible());
        auto *picker = shell.find<QComboBox>("settings.device.main");
        // Index 0 is the system default and findData gives -1 for an absent entry, so a value
        // above zero means the device itself is listed.
        QVERIFY(picker->findData(mic.device()) > 0);
        QCOMPARE(picker->currentData().toString(), mic.device());

        auto *check = shell.find<QPushButton>("settings.mic.check");
        auto *text = shell.find<QLabel>("settings.mic.text");
        auto *settingsButton = shell.find<QPushButton>("settings.mic.settings");
        check->click();
        // The three checks after the click need no waiting: the button changes its text and locks
        // at once, so that a second check cannot be started over the first.
        QCOMPARE(check->text(), QStringLiteral("Слушаю…"));
        QVERIFY(!check->isEnabled());
        QCOMPARE(text->text(), QStringLiteral("Скажите что-нибудь — слушаю две секунды"));
        // The button becoming enabled again marks the end of the check. The limit is far above the
        // two seconds of listening, as opening the input takes time as well.
        QVERIFY(spinUntil([&] { return check->isEnabled(); }, 30000));
        // Nothing is being played yet, so the first run hears silence: a red verdict, with a
        // button leading to the system's settings.
        QVERIFY2(text->text().startsWith("Микрофон молчит"), qPrintable(text->text()));
        QCOMPARE(text->palette().color(QPalette::WindowText), NolvaTokens::red());
        QVERIFY(settingsButton->isVisible());

        // Playback starts before the click so that the listening time falls within the speech.
        mic.play(speech);
        check->click();
        // The previous verdict's button has to disappear as the new check begins, not when it
        // ends.
        QVERIFY(!settingsButton->isVisible());
        QVERIFY(spinUntil([&] { return check->isEnabled(); }, 30000));
        mic.stopPlaying();
        QVERIFY2(text->text().startsWith("Микрофон слышно, уровень "), qPrintable(text->text()));
        QCOMPARE(text->palette().color(QPalette::WindowText), NolvaTokens::green());
        QVERIFY(!settingsButton->isVisible());
    }

    // Follows the centre's count through the section: posting enables the reset, a cancelled reset
    // keeps the notices and a confirmed one clears them. Ticking the switch also empties the
    // centre, while unticking it restores nothing.
    void notificationsSection()
    {
        Shell shell(signedIn(true));
        Notices *centre = Notices::instance();
        auto *off = shell.find<QCheckBox>("settings.notifications.off");
        auto *reset = shell.find<QPushButton>("settings.notifications.reset");
        auto *unread = shell.find<QLabel>("settings.notifications.unread");
        QVERIFY(off && reset && unread);
        QVERIFY(!reset->isEnabled());
        QCOMPARE(unread->text(), QStringLiteral("непрочитанных нет"));

        centre->post("p1", "Альфа", NoticeKind::chat, "Новое сообщение");
        centre->post("p1", "Альфа", NoticeKind::tasks, "Задача готова");
        // The centre counts posted notices asynchronously, so its total is awaited before the
        // label is compared.
        QVERIFY(spinUntil([&] { return centre->total() == 2; }));
        QCOMPARE(unread->text(), QStringLiteral("непрочитанных: 2"));
        QVERIFY(reset->isEnabled());

        // Cancelled: nothing reset; a notice arriving under the open dialog shows at once.
        reset->click();
        QDialog *dialog = openDialog("notices-reset");
        QVERIFY(dialog);
        // The question states the count at the moment it was opened, while the label behind it
        // goes on counting to 3.
        QVERIFY(dialog->findChild<QLabel *>("notices-reset.text")->text().contains("(сейчас — 2)"));
        centre->post("p1", "Альфа", NoticeKind::chat, "Ещё одно");
        QVERIFY(spinUntil([&] { return unread->text() == "непрочитанных: 3"; }));
        QVERIFY(answerDialog("notices-reset", "notices-reset.cancel"));
        // The dialog has to be gone first; checked earlier, the total of 3 would not prove that
        // cancelling left the notices alone.
        QVERIFY(spinUntil([&] { return !openDialog("notices-reset", 0); }));
        QCOMPARE(centre->total(), 3);
        reset->click();
        QVERIFY(answerDialog("notices-reset", "notices-reset.confirm"));
        QVERIFY(spinUntil([&] { return centre->total() == 0 && !reset->isEnabled(); }));

        centre->post("p1", "Альфа", NoticeKind::chat, "Новое сообщение");
        QVERIFY(spinUntil([&] { return centre->total() == 1; }));
        off->click();
        QVERIFY(spinUntil([&] { return shell.settings->notificationsOff() && centre->total() == 0; }));
        // The unread count and the history are separate: both must be empty once the switch is on.
        QVERIFY(centre->history().isEmpty());
        off->click();
        QVERIFY(spinUntil([&] { return !shell.settings->notificationsOff(); }));
        // Switching notifications back on starts from zero; what was dropped does not return.
        QCOMPARE(centre->total(), 0);
        // Switched elsewhere: the box follows.
        awaitTask(shell.settings->setNotificationsOff(true));
        QVERIFY(off->isChecked());
    }

    // A downloads address over plain http off this computer: the check says
    // why it did not ask, not that the site is silent.
    void aPlainHttpFeedElsewhereSaysUpdatesComeOverHttpsOnly()
    {
        Shell shell(signedIn(true, {{"downloads_url", "http://example.test/dl"}}));
        auto *check = shell.find<QPushButton>("settings.update.check");
        auto *message = shell.find<QLabel>("settings.update.message");
        QVERIFY(check && message);
        check->click();
        // The label is empty until the check answers, so its first text is the verdict.
        QVERIFY(spinUntil([&] { return !message->text().isEmpty(); }));
        QCOMPARE(message->text(),
                 QStringLiteral("Не удалось проверить: обновления приходят только по https, а не с "
                                "«http://example.test/dl»"));
    }

    // The updates section through its phases: no offer, the check's
    // answers, a copy not run from a bundle, a bundle that downloads,
    // stages and offers the restart, and a failed download.
    void updatesSection()
    {
        // Holds the bundles, the cache and the package list, so the test works outside the user's
        // own folders.
        QTemporaryDir root;
        StandInService service;
        QVERIFY(service.start());
        // Points the cache at the temporary folder before the panel is built, so downloads land
        // there.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath("cache")));
        UpdateKey key;
        QVERIFY2(!key.fingerprint().isEmpty(), qPrintable(key.error()));
        // The installed bundle and the new one carry the same signer, so the update comes from the
        // key already in place.
        UpdateBundles::Spec old;
        old.version = "1.0";
        old.signer = &key;
        const QString installed = root.filePath("apps/nolva-helper");
        QVERIFY(UpdateBundles::writeBundle(installed, old));
        UpdateBundles::Spec next;
        next.signer = &key;
        QVERIFY(UpdateBundles::writeBundle(root.filePath("new"), next));
        const QByteArray archive = UpdateBundles::pack(root.filePath("new"), "nolva-helper-2.0");
        QVERIFY(!archive.isEmpty());
        // Fixes the running version at 1.0. A feed offering 1.0 is then "the latest" and one
        // offering 2.0 is an update, whatever this build calls itself.
        UpdateChecker::setVersionSource([]() -> std::optional<QString> { return QString("1.0"); });
        const QString dl = service.url().toString() + "/dl";
        Shell shell(signedIn(true, {{"downloads_url", dl}}));
        auto *version = shell.find<QLabel>("settings.update.version");
        auto *check = shell.find<QPushButton>("settings.update.check");
        auto *message = shell.find<QLabel>("settings.update.message");
        auto *download = shell.find<QPushButton>("settings.update.download");
        auto *restart = shell.find<QPushButton>("settings.update.restart");
        auto *manual = shell.find<QLabel>("settings.update.manual");
        auto *progress = shell.find<QLabel>("settings.update.progress");
        auto *error = shell.find<QLabel>("settings.update.error");
        QVERIFY(version && check && message && download && restart && manual && progress && error);

        // No answer, then nothing newer.
        service.answer("GET", "/dl/linux.json", 404, QByteArray("нет"), "text/plain");
        check->click();
        QVERIFY(spinUntil([&] { return message->text() == "Не удалось проверить: сайт обновлений молчит"; }));
        QVERIFY(check->isEnabled());
        QCOMPARE(version->text(), QStringLiteral("Версия 1.0"));
        // Registered for the same path, this answer takes over from the 404 above.
        service.answer("GET", "/dl/linux.json", 200, QJsonObject{{"version", "1.0"}, {"url", dl + "/a.tar.gz"}});
        check->click();
        QVERIFY(spinUntil([&] { return message->text() == "У вас последняя версия"; }));
        QVERIFY(!download->isVisible() && !manual->isVisible() && !restart->isVisible());

        // A newer version while not run from a bundle: the address to download by hand.
        SelfUpdate::setExecutableForTests(root.filePath("build/nolva-helper"));
        // Taken from the very bytes served later, so the downloaded archive matches the sum in the
        // feed.
        const QString sha256
            = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
        // Both addresses are bare file names and are resolved against the downloads address: the
        // installer becomes dl + "/nolva-helper_2.0_amd64.deb".
        service.answer("GET", "/dl/linux.json", 200,
                       QJsonObject{{"version", "2.0"},
                                   {"url", "nolva-helper-2.0.tar.gz"},
                                   {"installer_url", "nolva-helper_2.0_amd64.deb"},
                                   {"sha256", sha256}});
        check->click();
        QVERIFY(spinUntil([&] { return version->text() == "Версия 1.0 → доступна 2.0"; }));
        // The offer is told by the version line, so the message of the previous check has to go.
        QVERIFY(message->text().isEmpty());
        QVERIFY(manual->isVisible());
        QVERIFY(manual->text().endsWith(dl + "/nolva-helper_2.0_amd64.deb"));
        QVERIFY(!download->isVisible());

        // The same bundle installed by the package manager: apt updates it.
        SelfUpdate::setExecutableForTests(installed + "/bin/nolva-helper");
        QFile list(root.filePath("nolva-helper.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The list names one path per line. Having the bundle's own bundle.json in it is what
        // marks this copy as installed by the package.
        list.write("/.\n" + QFile::encodeName(installed) + "/bundle.json\n");
        list.close();
        SelfUpdate::setPackageListForTests(list.fileName());
        check->click();
        // The label is already visible from the previous check, so its new wording is awaited;
        // waiting for visibility would accept the old text.
        QVERIFY(spinUntil([&] { return manual->text().contains("apt"); }));
        QCOMPARE(manual->text(),
                 "Nolva Helper установлен пакетом — новую версию ставит apt: скачайте " + dl
                     + "/nolva-helper_2.0_amd64.deb и выполните sudo apt install "
                       "./nolva-helper_2.0_amd64.deb");
        QVERIFY(manual->isVisible() && !download->isVisible());
        // Clears the package list, so the same bundle now counts as one that can update itself.
        SelfUpdate::setPackageListForTests({});

        // From the installed bundle: download, stage, restart offered.
        SelfUpdate::setExecutableForTests(installed + "/bin/nolva-helper");
        // Puts an earlier failure in place: the download has to stay on offer beside the error,
        // and the error has to vanish once the next try succeeds.
        SelfUpdate::instance()->failWith("прежняя попытка");
        QVERIFY(spinUntil([&] { return error->isVisible(); }));
        QCOMPARE(error->text(), QStringLiteral("Обновление не встало: прежняя попытка"));
        QVERIFY(download->isVisible());
        QCOMPARE(download->text(), QStringLiteral("Скачать и установить 2.0"));
        service.answer("GET", "/dl/nolva-helper-2.0.tar.gz",
                       StandInAnswer::bytes(200, archive, "application/gzip", 300));
        // Downloading is a passing phase that could begin and end between two polls, so it is
        // caught from the signal. The flag requires the progress line to be visible at that moment
        // too.
        bool sawDownloading = false;
        // Limits the connection to this test: the lambda refers to local variables, and the
        // singleton that sends the signal outlives them.
        QObject context;
        connect(SelfUpdate::instance(), &SelfUpdate::changed, &context, [&] {
            if (SelfUpdate::instance()->phase() == UpdatePhase::Downloading && progress->isVisible()
                && progress->text().startsWith("Скачивание"))
                sawDownloading = true;
        });
        download->click();
        // Covers the download and the staging together, hence the long limit.
        QVERIFY(spinUntil([&] { return restart->isVisible(); }, 30000));
        QVERIFY(sawDownloading);
        QCOMPARE(restart->text(), QStringLiteral("Перезапустить с версией 2.0"));
        QVERIFY(!download->isVisible() && !progress->isVisible() && !error->isVisible());
    }

    // The page lays out at the panel's width: every control of every section
    // is inside the panel or reachable by its scrolling, none squeezed, at
    // the smallest window and a wide one, with long device names and the
    // folding parts open.
    void fitsThePanel_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1000x700") << QSize(1000, 700);
        QTest::newRow("1600x1000") << QSize(1600, 1000);
    }
    void fitsThePanel()
    {
        QFETCH(QSize, window);
        auto owned = std::make_unique<ScriptedVoice>();
        ScriptedVoice *voice = owned.get();
        // Set before the engine is installed, because the panel reads the list while it is being
        // built. The long name would widen the box if its size followed the text.
        voice->devices = {{"alsa_input.usb-0c76_USB_PnP_Audio_Device-00.mono-fallback",
                           "Monitor of Built-in Audio Analog Stereo (USB PnP Audio Device Mono Fallback)"}};
        Ports::install<Voice>(std::move(owned));
        Shell shell(signedIn(true));
        QCOMPARE(shell.find<QComboBox>("settings.device.main")->count(), 2);
        // A failed state shows the most text at once: the error, the whole log and the install
        // button. The long command line puts the width to the test.
        Voice::LocalSpeech state;
        state.phase = "failed";
        state.error = "нет сборочных средств: установите cmake и компилятор C++ из пакетов системы";
        state.log = QStringLiteral("cmake -S whisper.cpp -B build -DGGML_NATIVE=ON -DCMAKE_BUILD_TYPE=Release "
                                   "-DWHISPER_BUILD_EXAMPLES=ON\nCMake Error: CMAKE_CXX_COMPILER not set");
        voice->set(state);
        shell.find<QToolButton>("settings.critic")->click();
        // Resized after the long texts and the folding part are in place, so the layout has to
        // cope with all of them at this width.
        shell.host->resize(window);
        auto *scroll = shell.find<QScrollArea>("settings.scroll");
        QVERIFY(scroll);
        const int panel = SettingsHost::panelWidthFor(420, window.width());
        // The layout follows the resize later. The screen is expected to be one pixel narrower
        // than the panel.
        QVERIFY(spinUntil([&] { return shell.screen->width() == panel - 1; }));
        // Positions are measured next, so the layout has to come to rest first.
        fit::settle();
        // Two lists in one: controls that cannot be reached and labels that are cut. An empty sum
        // means a good fit, and the failure message prints every entry.
        const QStringList faults = fit::unreachable(shell.screen) + fit::cutLabels(shell.screen);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        // The page is as wide as the panel shows it.
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                 qPrintable(
                     QStringLiteral("page %1 in %2").arg(scroll->widget()->width()).arg(scroll->viewport()->width())));
        // Checked by name as well, because a search for faults among existing controls says
        // nothing about a control that is missing or hidden.
        for (const char *name : {"settings.update.check", "settings.skills", "settings.bench-url.apply",
                                 "settings.tools.docker.download", "settings.ai-log"}) {
            auto *button = shell.find<QPushButton>(name);
            QVERIFY2(button && button->isVisible(), name);
        }
    }

    void skillsRowOpensTheGlobalSkills()
    {
        Shell shell(signedIn(true));
        auto *skills = shell.find<QPushButton>("settings.skills");
        QVERIFY(skills);
        skills->click();
        QDialog *dialog = openDialog("skills.dialog");
        QVERIFY(dialog);
        // Closes the dialog so that it does not stay open past the test.
        dialog->reject();
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
