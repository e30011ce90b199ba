#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/request_path.h"
#include "services/chat/team_chat.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/chat/chat_screen.h"
#include "ui/chat/comms_screen.h"
#include "ui/common/error_notice.h"
#include "ui/common/link_text.h"
#include "ui/common/long_list_view.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/files_views.h"
#include "ui/project/project_fakes.h"

#include "core/nolva_theme.h"
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
// List answers of the scripted endpoints carry their rows under "items", so the bare array is
// wrapped the same way here.
QJsonObject items(const QJsonArray &list)
{
    return QJsonObject{{"items", list}};
}

// One list serves both the direct filter test and the scripted endpoint. The entries differ on
// purpose: /stop has no aliases key, and "help" lacks the slash and must not turn up among the
// hints, so a lone "/" gives three hints out of four entries.
QJsonArray commands()
{
    return QJsonArray{
        QJsonObject{{"command", "/status"}, {"args", ""}, {"description", "Состояние"}, {"aliases", QJsonArray{"/st"}}},
        QJsonObject{
            {"command", "/deploy"}, {"args", "<env>"}, {"description", "Выкатить"}, {"aliases", QJsonArray{"/ship"}}},
        QJsonObject{{"command", "/stop"}, {"args", ""}, {"description", "Стоп"}},
        QJsonObject{{"command", "help"}, {"description", "без косой черты"}},
    };
}

// Matches by the start of the text because a person's row has a second line with the role: "Анна
// Петрова" finds "Анна Петрова\nбизнес-аналитик". The first match wins, and null means no such
// row, which some tests check for.
QListWidgetItem *contact(QListWidget *list, const QString &textStart)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(textStart))
            return list->item(i);
    return nullptr;
}

void clickItem(QListWidget *list, QListWidgetItem *item)
{
    // visualItemRect is in viewport coordinates, so the click must go to the viewport and not to
    // the list widget itself.
    const QRect r = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Takes the place of the real file preview and records the path it was asked to show, so a test
// can look at the saved file without a window opening.
struct FakePreview final : FilesViews
{
    QString file;
    QCoro::Task<void> showFilePreview(QWidget *, QString, QString f) override
    {
        // The third argument is the path of the file on disk; it stays empty until a preview is
        // requested, which the failure test relies on.
        file = f;
        co_return;
    }
    // Completes at once with no value, so nothing is uploaded through this fake.
    QCoro::Task<std::optional<QString>> uploadWithReview(QWidget *, DocumentUpload) override { co_return std::nullopt; }
};

// The port takes ownership through the unique_ptr. The returned pointer is borrowed, for reading
// what was recorded, and holds good only while the fake stays installed.
FakePreview *installPreview()
{
    auto *preview = new FakePreview;
    Ports::install<FilesViews>(std::unique_ptr<FilesViews>(preview));
    return preview;
}

// Messages "id:body" each, made afresh (no string shared with another list).
QList<ChatMessage> chatMessages(const QString &list)
{
    QList<ChatMessage> out;
    // Skipping empty parts makes the empty string give an empty list, not one message without an
    // id; the rows "first read" and "emptied" need that.
    for (const QString &item : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        ChatMessage m;
        m.id = item.section(QLatin1Char(':'), 0, 0);
        m.author = QString::fromUtf8("Анна");
        // Takes everything after the first colon, so "a:1" gives id "a" and body "1".
        m.body = item.section(QLatin1Char(':'), 1);
        // A fixed time, so that two lists made from the same text compare equal and a row differs
        // by its id or body alone.
        m.createdAt = QDateTime(QDate(2026, 3, 5), QTime(9, 7), Qt::UTC);
        out << m;
    }
    return out;
}
} // namespace

// Each test gets its own service, settings and project from init(). Screens are locals of the test
// function, so they are gone before cleanup() takes the service away.
class TstChatScreen : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    Project _project;

    // Sets the usual answers for project p1. A test that needs something else calls this first and
    // then sets its own answer for the same path, which takes over.
    void script()
    {
        // Each member covers one case: u1 is the signed-in user, u2 has blanks around the name, u3
        // has no name and must be shown by e-mail, u4 is a client and must be left out.
        _service->answer(
            "GET", "/api/projects/p1/members", 200,
            items({QJsonObject{{"id", "u1"}, {"full_name", "Я Сам"}, {"func", "developer"}},
                   QJsonObject{{"id", "u2"}, {"full_name", " Анна Петрова "}, {"func", "ba"}},
                   QJsonObject{{"id", "u3"}, {"full_name", ""}, {"email", "boris@x.ru"}, {"func", "developer"}},
                   QJsonObject{{"id", "u4"}, {"full_name", "Заказчик"}, {"func", "client"}}}));
        // The direct channel has no title, so the screen has to name it after the member who isn't
        // u1. With u3 there is no channel yet.
        _service->answer(
            "GET", "/api/projects/p1/chat/channels", 200,
            items({QJsonObject{{"id", "dm-u2"},
                               {"kind", "dm"},
                               {"members", QJsonArray{QJsonObject{{"id", "u1"}}, QJsonObject{{"id", "u2"}}}}},
                   QJsonObject{{"id", "g1"}, {"kind", "group"}, {"title", "Бэкенд"}}}));
        _service->answer("GET", "/api/projects/p1/chat/commands", 200, items(commands()));
        // The message id is built from the requested channel, for instance "m-dm-u2", so a test
        // can tell which channel's messages have arrived.
        _service->handle("GET", "/api/projects/p1/chat", [](const RecordedRequest &r) {
            const QString channel = r.query.queryItemValue("channel");
            return StandInAnswer::json(200,
                                       items({QJsonObject{{"id", "m-" + channel},
                                                          {"author_id", "u2"},
                                                          {"author", "Анна"},
                                                          {"body", "в канале " + channel},
                                                          {"created_at", "2026-03-05T09:07:00Z"}}}));
        });
    }
    // Shows the screen at a fixed size, so rows have real rectangles to click, and spins until
    // both members and messages are there. It needs scripted answers with at least one other
    // person and one message, or the wait runs to its limit.
    std::unique_ptr<ChatScreen> open()
    {
        auto screen = std::make_unique<ChatScreen>(_project);
        screen->resize(900, 600);
        screen->show();
        spinUntil([&] { return !screen->people().isEmpty() && !screen->messages().isEmpty(); });
        return screen;
    }
    static QListWidget *contacts(ChatScreen &s) { return s.findChild<QListWidget *>("chat.contacts"); }
    static QPlainTextEdit *input(ChatScreen &s) { return s.findChild<QPlainTextEdit *>("chat.input"); }

private Q_SLOTS:
    // Sends QStandardPaths to its test locations for the whole run, away from the user's own
    // folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Resets come first, so that what follows is not wiped: the override and settings below
        // must outlast this call.
        TestResets::resetAll();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The address is known only once the service has started, which is why start() is checked
        // first.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // This id makes u1 "me": it decides who is left out of the contacts and which messages
        // count as own.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"user_id", "u1"}});
        _project = Project();
        _project.id = "p1";
    }
    void cleanup()
    {
        // The override goes before the service does, so no later request is sent to an address
        // where nobody listens.
        RequestPath::setEndpointOverride(std::nullopt);
        // A test may have set an opener that holds a reference to one of its locals, which is gone
        // by now.
        LinkText::setUrlOpener({});
        _settings.reset();
        _service.reset();
        TestResets::resetAll();
    }

    // Qt Test pairs this with commandHints() by name and runs that once per row. An alias match
    // yields the command itself: "/SHI" fits the alias /ship whatever the case and gives /deploy.
    // A blank inside the text ends the hints, while blanks around it are ignored.
    void commandHints_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("hints");
        QTest::newRow("lone slash") << "/" << QStringList{"/status", "/deploy", "/stop"};
        QTest::newRow("prefix of command or alias") << "/st" << QStringList{"/status", "/stop"};
        QTest::newRow("alias only") << "/SHI" << QStringList{"/deploy"};
        QTest::newRow("with a space") << "/deploy prod" << QStringList{};
        QTest::newRow("no slash") << "status" << QStringList{};
        QTest::newRow("blanks around") << "  /de  " << QStringList{"/deploy"};
    }
    void commandHints()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, hints);
        // Goes through the JSON reader, so the entry without a slash is tested along the same path
        // as an answer of the service.
        const QList<ChatCommand> list = ChatCommand::listFromJson(json_read::objects(commands()));
        QStringList got;
        for (const auto &c : TeamChat::commandHints(list, typed))
            got << c.command;
        QCOMPARE(got, hints);
    }

    // The author's id alone doesn't make a message one's own: an agent writing under the user's id
    // still counts as someone else.
    void messageLooks_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("own");
        QTest::newRow("mine") << QJsonObject{{"author_id", "u1"}} << true;
        QTest::newRow("someone else") << QJsonObject{{"author_id", "u2"}} << false;
        QTest::newRow("agent under my id") << QJsonObject{{"author_id", "u1"}, {"is_agent", true}} << false;
    }
    // "Отправить" is the filled button of the cards, drawn from the theme.
    void sendButtonIsStyled()
    {
        script();
        auto screen = open();
        QPushButton *send = screen->findChild<QPushButton *>("chat.send");
        QVERIFY(send);
        QCOMPARE(send->text(), QString("Отправить"));
        // Compares with the colour of the theme in force, so a change of palette doesn't break the
        // test but a hard-coded colour would.
        QVERIFY(send->styleSheet().contains(NolvaTokens::css(NolvaTokens::current().primary())));
        QVERIFY(send->isDefault());
    }

    void messageLooks()
    {
        QFETCH(QJsonObject, message);
        QFETCH(bool, own);
        QCOMPARE(ChatMessage::fromJson(message).isOwn("u1"), own);
        // Text that is no date must give an empty time, not a made-up one.
        QCOMPARE(ChatBubbleDelegate::timeText(json_read::dateTime("вчера")), QString());
        QCOMPARE(ChatBubbleDelegate::timeText(json_read::dateTime("2026-03-05T09:07:00")), QString("05.03 09:07"));
    }

    // Of the four scripted members two remain: u1 is the user and u4 a client. The names come out
    // trimmed, with the e-mail standing in for the empty one.
    void contactsLeaveOutClientsAndMe()
    {
        script();
        auto screen = open();
        QStringList names;
        for (const auto &p : screen->people())
            names << p.name();
        QCOMPARE(names, (QStringList{"Анна Петрова", "boris@x.ru"}));
        auto *list = contacts(*screen);
        QVERIFY(contact(list, "Личные"));
        // The role code "ba" appears as its readable name on the second line of the row.
        QVERIFY(contact(list, "Анна Петрова\nбизнес-аналитик"));
        QVERIFY(contact(list, "Бэкенд"));
        QVERIFY(contact(list, "Создать группу"));
    }

    // Both members drop out, one as the user and one as a client. The heading for people then goes
    // too, while the one for groups stays, because a group can still be created under it.
    void noPeopleNoPersonalHeading()
    {
        _service->answer(
            "GET", "/api/projects/p1/members", 200,
            items({QJsonObject{{"id", "u1"}, {"full_name", "Я"}}, QJsonObject{{"id", "u4"}, {"func", "client"}}}));
        _service->answer("GET", "/api/projects/p1/chat/channels", 200, items({}));
        _service->answer("GET", "/api/projects/p1/chat", 200, items({}));
        ChatScreen screen(_project);
        // open() won't do here, since it waits for people and messages and there are none; the
        // signal marks the end of loading instead.
        QSignalSpy contactsLoaded(&screen, &ChatScreen::contactsLoaded);
        QVERIFY(contactsLoaded.wait(10000));
        QVERIFY(!contact(contacts(screen), "Личные"));
        QVERIFY(contact(contacts(screen), "Группы"));
        QVERIFY(contact(contacts(screen), "Создать группу"));
        // The screen is not shown, so isVisible() would be false whatever its state; isVisibleTo()
        // asks whether the label would show along with the screen.
        QVERIFY(screen.findChild<QLabel *>("chat.empty")->isVisibleTo(&screen));
    }

    void directMessages()
    {
        script();
        _service->answer("POST", "/api/projects/p1/chat/channels", 200, QJsonObject{{"id", "dm-u3"}});
        auto screen = open();
        // An existing direct channel is selected by the member's name.
        clickItem(contacts(*screen), contact(contacts(*screen), "Анна Петрова"));
        // No wait is needed: the channel is already in the loaded list, so the click switches at
        // once. Its messages come later, hence the spin below.
        QCOMPARE(screen->channel(), QString("dm-u2"));
        QCOMPARE(screen->title(), QString("Анна Петрова"));
        QVERIFY(spinUntil([&] { return screen->messages().value(0).id == "m-dm-u2"; }));
        // Without one, it is created first.
        clickItem(contacts(*screen), contact(contacts(*screen), "boris@x.ru"));
        // Here the channel id comes from the answer to the POST, so the switch happens only after
        // the round trip.
        QVERIFY(spinUntil([&] { return screen->channel() == "dm-u3"; }));
        const auto created = _service->requestsTo("POST", "/api/projects/p1/chat/channels");
        QCOMPARE(created.size(), 1);
        const QJsonObject body = created.first().json().toObject();
        QCOMPARE(body.value("kind").toString(), QString("dm"));
        QCOMPARE(body.value("member_ids").toArray(), QJsonArray{"u3"});
        QCOMPARE(screen->title(), QString("boris@x.ru"));
    }

    // The screen opens on "general", where slash commands give no hints; they belong to the
    // agent's channel.
    void agentChannelHintsAndPick()
    {
        script();
        auto screen = open();
        auto *hints = screen->findChild<QListWidget *>("chat.hints");
        QTest::keyClicks(input(*screen), "/st");
        QVERIFY(hints->isHidden()); // "general" never hints
        input(*screen)->clear();
        clickItem(contacts(*screen), contact(contacts(*screen), "Агент платформы"));
        QCOMPARE(screen->channel(), QString("dev-agent"));
        QCOMPARE(input(*screen)->placeholderText(), QString("Спросите агента или наберите «/» — подскажу команды"));
        // Hints are filtered from the loaded command list, so typing has to wait until it is
        // there.
        QVERIFY(spinUntil([&] { return !screen->commands().isEmpty(); }));
        QTest::keyClicks(input(*screen), "/");
        // Typing narrows step by step: "/" fits /status, /deploy and /stop, then "/d" leaves
        // /deploy.
        QCOMPARE(hints->count(), 3);
        QTest::keyClicks(input(*screen), "d");
        QCOMPARE(hints->count(), 1);
        QVERIFY(hints->isVisibleTo(screen.get()));
        clickItem(hints, hints->item(0));
        QCOMPARE(input(*screen)->toPlainText(), QString("/deploy "));
        // The cursor lands behind the added blank (7 characters of "/deploy" plus one), ready for
        // the arguments.
        QCOMPARE(input(*screen)->textCursor().position(), 8);
    }

    void sending()
    {
        script();
        // The first POST succeeds and the second fails, so the order of the two sends below
        // matters.
        _service->answerSequence("POST", "/api/projects/p1/chat",
                                 {StandInAnswer::json(200, QJsonObject{{"id", "m9"}}),
                                  StandInAnswer::json(500, QJsonObject{{"detail", "Чат недоступен"}})});
        auto screen = open();
        // Opening has already read the chat, so the reload after sending is counted from here.
        const int loads = int(_service->requestsTo("GET", "/api/projects/p1/chat").size());
        input(*screen)->setPlainText("  привет  ");
        QTest::keyClick(input(*screen), Qt::Key_Return);
        QVERIFY(spinUntil([&] { return input(*screen)->toPlainText().isEmpty() && !screen->sending(); }));
        const auto sent = _service->requestsTo("POST", "/api/projects/p1/chat");
        QCOMPARE(sent.size(), 1);
        // The body is trimmed and the object compared whole, so an extra field in the request
        // would fail too.
        QCOMPARE(sent.first().json().toObject(), (QJsonObject{{"channel", "general"}, {"body", "привет"}}));
        // A successful send reads the messages again, exactly once.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/chat").size() == loads + 1; }));

        // A failure keeps the input and enables sending again.
        QSignalSpy passing(screen.get(), &ChatScreen::passingMessage);
        input(*screen)->setPlainText("второе");
        // The button is used this time, so both ways of sending are covered, Return above and the
        // click here.
        QTest::mouseClick(screen->findChild<QPushButton *>("chat.send"), Qt::LeftButton);
        QVERIFY(passing.wait(10000));
        QVERIFY(passing.first().first().toString().contains("Чат недоступен"));
        QCOMPARE(input(*screen)->toPlainText(), QString("второе"));
        QVERIFY(screen->findChild<QPushButton *>("chat.send")->isEnabled());
        // Blank input sends nothing.
        input(*screen)->setPlainText("   ");
        QTest::keyClick(input(*screen), Qt::Key_Return);
        // Still two, the good send and the failed one: the blank text added none.
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/chat").size(), 2);
    }

    void loadFailureKeepsMessages()
    {
        script();
        auto screen = open();
        QCOMPARE(screen->messages().size(), 1);
        // Replaced only after the first load has succeeded, so there is a message on screen that
        // the failing read could lose.
        _service->answer("GET", "/api/projects/p1/chat", 503, QJsonObject{{"detail", "Нет связи с чатом"}});
        QSignalSpy loaded(screen.get(), &ChatScreen::loaded);
        // Asks for a reload the way the project calls its screens, by name. The loaded signal
        // comes after a failed read as well, so it can be waited for.
        screen->projectCall("load", {});
        QVERIFY(loaded.wait(10000));
        QVERIFY(screen->error().contains("Нет связи с чатом"));
        QCOMPARE(screen->messages().size(), 1);
        QVERIFY(screen->findChild<ErrorNotice *>("chat.error")->isVisibleTo(screen.get()));
    }

    // The name sent by the service is hostile to paths: "../../bin/.run.sh" must end as "run.sh"
    // directly in the attachment folder, with the directories and the leading dot gone.
    void attachmentIsSavedPrivatelyUnderItsLastName()
    {
        script();
        _service->handle("GET", "/api/projects/p1/chat", [](const RecordedRequest &) {
            return StandInAnswer::json(200,
                                       items({QJsonObject{{"id", "m1"},
                                                          {"author_id", "u2"},
                                                          {"author", "Анна"},
                                                          {"body", ""},
                                                          {"file_name", "../../bin/.run.sh"}}}));
        });
        _service->answer("GET", "/api/projects/p1/chat/file/m1", 200, QByteArray("#!/bin/sh\necho hi\n"));
        auto *preview = installPreview();
        // A reference into the fake, since the path is filled in later, once the download has
        // ended.
        QString &previewed = preview->file;
        auto screen = open();
        QVERIFY(spinUntil([&] { return screen->messages().value(0).id == "m1"; }));
        // A null rectangle would mean the row draws no file chip; the message body is empty, so
        // the chip has to appear without any text.
        const QRect chip = screen->attachmentRect(0);
        QVERIFY(!chip.isNull());
        QTest::mouseClick(screen->messageList()->viewport(), Qt::LeftButton, {}, chip.center());
        QVERIFY(spinUntil([&] { return !previewed.isEmpty(); }));
        const QFileInfo file(previewed);
        QCOMPARE(file.fileName(), QString("run.sh"));
        QCOMPARE(file.absolutePath(), TeamChat::attachmentFolder());
        // The mask 0x0077 covers the group and other bits of QFileDevice::Permissions, so the
        // folder must be closed to everyone but its owner.
        QCOMPARE(QFileInfo(file.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(!file.isExecutable());
        // 10 bytes for the first line and 8 for the second, line ends included: the content
        // arrived whole.
        QCOMPARE(QFileInfo(previewed).size(), qint64(18));
    }

    // The user sees the status, "HTTP 404", and not the detail text of the answer, and no preview
    // opens for a file that was not fetched.
    void attachmentFailureShowsTheStatus()
    {
        script();
        _service->handle("GET", "/api/projects/p1/chat", [](const RecordedRequest &) {
            return StandInAnswer::json(200,
                                       items({QJsonObject{{"id", "m2"}, {"author_id", "u2"}, {"file_name", "a.pdf"}}}));
        });
        _service->answer("GET", "/api/projects/p1/chat/file/m2", 404, QJsonObject{{"detail", "nope"}});
        auto *preview = installPreview();
        auto screen = open();
        QVERIFY(spinUntil([&] { return screen->messages().value(0).id == "m2"; }));
        QSignalSpy passing(screen.get(), &ChatScreen::passingMessage);
        QTest::mouseClick(screen->messageList()->viewport(), Qt::LeftButton, {}, screen->attachmentRect(0).center());
        QVERIFY(passing.wait(10000));
        QCOMPARE(passing.first().first().toString(), QString("HTTP 404"));
        QVERIFY(preview->file.isEmpty());
    }

    void linksOpenOnlyWebAndMail()
    {
        script();
        _service->handle("GET", "/api/projects/p1/chat", [](const RecordedRequest &) {
            return StandInAnswer::json(
                200,
                items({QJsonObject{{"id", "m3"},
                                   {"author_id", "u2"},
                                   {"body", "[смотри](file:///etc/passwd) или https://nolva.example/x"}}}));
        });
        QList<QUrl> opened;
        LinkText::setUrlOpener([&](const QUrl &url) { opened << url; });
        auto screen = open();
        QVERIFY(spinUntil([&] { return screen->messages().value(0).id == "m3"; }));
        // visualRect is in viewport coordinates, the same ones linkAt() and the mouse click take
        // below.
        const QRect row = screen->messageList()->visualRect(screen->model()->index(0));
        QSet<QString> links;
        // Where the links fall depends on the font, so the row is searched on a grid of 3 by 2
        // pixels. Each distinct link is clicked once, which lets the list of opened addresses be
        // compared exactly.
        for (int y = row.top(); y < row.bottom(); y += 2)
            for (int x = row.left(); x < row.right(); x += 3) {
                const QString link = screen->linkAt(0, QPoint(x, y));
                if (!link.isEmpty() && !links.contains(link)) {
                    links.insert(link);
                    QTest::mouseClick(screen->messageList()->viewport(), Qt::LeftButton, {}, QPoint(x, y));
                }
            }
        QVERIFY(links.contains("https://nolva.example/x"));
        // Anything but the https address, the file link above all, must not reach the opener, even
        // if it was found and clicked.
        QCOMPARE(opened, QList<QUrl>{QUrl("https://nolva.example/x")});
    }

    void newGroup()
    {
        script();
        _service->answer("POST", "/api/projects/p1/chat/channels", 200, QJsonObject{{"id", "g2"}});
        auto screen = open();
        clickItem(contacts(*screen), contact(contacts(*screen), "Создать группу"));
        QDialog *dialog = nullptr;
        // The dialog opens some time after the click, so it is looked up anew on each pass until
        // it exists and is visible.
        QVERIFY(
            spinUntil([&] { return (dialog = screen->findChild<QDialog *>("chat-group")) && dialog->isVisible(); }));
        dialog->findChild<QLineEdit *>("chat-group.name")->setText("  Фронт  ");
        auto *people = dialog->findChild<QListWidget *>("chat-group.people");
        // Row 1 is u3 and row 0 is u2. Ticking them in reverse tells the order of ticking apart
        // from the order of the list.
        people->item(1)->setCheckState(Qt::Checked);
        people->item(0)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog->findChild<QPushButton *>("chat-group.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return screen->channel() == "g2"; }));
        const QJsonObject body
            = _service->requestsTo("POST", "/api/projects/p1/chat/channels").first().json().toObject();
        QCOMPARE(body.value("kind").toString(), QString("group"));
        QCOMPARE(body.value("title").toString(), QString("Фронт"));
        QCOMPARE(body.value("member_ids").toArray(), (QJsonArray{"u3", "u2"})); // in the order ticked
        QCOMPARE(screen->title(), QString("Фронт"));
    }

    // Create with an empty name just closes the dialog: no request goes out, even with a member
    // ticked, and the current channel stays.
    void groupWithoutNameIsNotCreated()
    {
        script();
        auto screen = open();
        clickItem(contacts(*screen), contact(contacts(*screen), "Создать группу"));
        QDialog *dialog = nullptr;
        QVERIFY(
            spinUntil([&] { return (dialog = screen->findChild<QDialog *>("chat-group")) && dialog->isVisible(); }));
        dialog->findChild<QListWidget *>("chat-group.people")->item(0)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog->findChild<QPushButton *>("chat-group.create"), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return !screen->findChild<QDialog *>("chat-group"); }));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/chat/channels").size(), 0);
        QCOMPARE(screen->channel(), QString("general"));
    }

    // A read again tells the view only what differs: unchanged rows get no
    // signal, so the list measures and draws nothing anew for them.
    void modelTellsOnlyWhatDiffers_data()
    {
        // A row gives the lists before and after, and the signals expected in order. Insertions
        // and removals come before changes, and changes use the new row numbers: after "b" is
        // removed from a, b, c, d, the changed "d" is reported as row 2. Lists with no id in
        // common, or an emptied list, give a reset instead.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("first read") << ""
                                    << "a:1 b:2" << QStringList{"insert 0-1"};
        QTest::newRow("nothing changed") << "a:1 b:2 c:3"
                                         << "a:1 b:2 c:3" << QStringList{};
        QTest::newRow("one body changed") << "a:1 b:2 c:3 d:4"
                                          << "a:1 b:x c:3 d:4" << QStringList{"change 1-1"};
        QTest::newRow("two rows changed apart") << "a:1 b:2 c:3 d:4"
                                                << "a:x b:2 c:3 d:y" << QStringList{"change 0-0", "change 3-3"};
        QTest::newRow("new at the end, the last changed")
            << "a:1 b:2 c:3"
            << "a:1 b:2 c:x d:4" << QStringList{"insert 3-3", "change 2-2"};
        QTest::newRow("removed in the middle, one after it changed")
            << "a:1 b:2 c:3 d:4"
            << "a:1 c:3 d:x" << QStringList{"remove 1-1", "change 2-2"};
        QTest::newRow("another channel") << "a:1 b:2"
                                         << "x:1 y:2" << QStringList{"reset"};
        QTest::newRow("emptied") << "a:1 b:2"
                                 << "" << QStringList{"reset"};
    }
    void modelTellsOnlyWhatDiffers()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, told);
        ChatMessageModel model;
        // Filled before the signals are connected, so only what the second call tells is recorded.
        model.setMessages(chatMessages(before));
        QStringList seen;
        const auto range = [&](const QString &what, int first, int last) {
            seen << QStringLiteral("%1 %2-%3").arg(what, QString::number(first), QString::number(last));
        };
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int first, int last) { range("insert", first, last); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int first, int last) { range("remove", first, last); });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to) { range("change", from.row(), to.row()); });
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { seen << "reset"; });
        const QList<ChatMessage> next = chatMessages(after);
        model.setMessages(next);
        QCOMPARE(seen, told);
        // The signals could be right while the content is not, so the rows are compared with the
        // new list as well.
        QCOMPARE(model.rowCount(), int(next.size()));
        for (int row = 0; row < next.size(); ++row)
            QCOMPARE(model.message(row), next.at(row));
    }

    // The tab starts on the AI section when the remembered name is unknown, and builds the team
    // chat only when it is first opened.
    void chatsTabSections()
    {
        script();
        // This list and the counter below are captured by reference, so they are declared before
        // the screen and outlive it.
        QStringList switched;
        auto notices = installPort<SettingsNotices, FakeNotices>();
        // Unread counts come from two places: the AI section adds 1 from the notices and 3 from
        // the coding chats, which gives the 4 expected once it is no longer current.
        notices->unreadBySection = {{"С командой", 2}, {"С ИИ", 1}};
        installFake<FakeCoding>(ProjectHooks::codingChats())->unreadCount = 3;
        int aiBuilt = 0;
        CommsScreen comms(
            _project,
            [&](QWidget *parent) {
                ++aiBuilt;
                return new QLabel("ai", parent);
            },
            "нет такой", [&](const QString &s) { switched << s; });
        QCOMPARE(comms.section(), QString("С ИИ"));
        QCOMPARE(aiBuilt, 1);
        QVERIFY(!comms.chatScreen());
        QCOMPARE(comms.unread("С ИИ"), 0); // the current pill shows no badge
        QCOMPARE(comms.unread("С командой"), 2);
        // Neither the section already open nor an unknown name counts as a switch, so the callback
        // stays silent.
        comms.openSection("С ИИ");
        comms.openSection("Другое");
        QVERIFY(switched.isEmpty());
        // Gives a request that was wrongly started the chance to go out before its absence is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(_service->requestsTo("GET", "/api/projects/p1/chat").isEmpty()); // nothing of the team chat yet
        QTest::mouseClick(comms.findChild<QToolButton *>("chats.section.team"), Qt::LeftButton);
        QCOMPARE(switched, QStringList{"С командой"});
        QVERIFY(comms.chatScreen());
        QCOMPARE(comms.unread("С ИИ"), 4);
        QVERIFY(spinUntil([&] { return !_service->requestsTo("GET", "/api/projects/p1/chat").isEmpty(); }));
        // The team chat keeps its state across section switches; the AI screen is made afresh.
        comms.chatScreen()->findChild<QPlainTextEdit *>("chat.input")->setPlainText("черновик");
        auto *chat = comms.chatScreen();
        comms.openSection("С ИИ");
        comms.openSection("С командой");
        // The same object, not just an equal one: rebuilding it would lose the draft typed above.
        QCOMPARE(comms.chatScreen(), chat);
        QCOMPARE(chat->findChild<QPlainTextEdit *>("chat.input")->toPlainText(), QString("черновик"));
        // Built once at the start and once more on the way back to the AI section.
        QCOMPARE(aiBuilt, 2);
    }
};

// Makes the QApplication the widgets need and runs the slots. The moc output is included after it
// because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_MAIN(TstChatScreen)
#include "tst_chat_screen.moc"
