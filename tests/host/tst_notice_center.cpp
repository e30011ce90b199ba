// The host's notifications and launcher badge against a real notification
// server (dunst on Xvfb) on a private bus, and the program's desktop entry.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "core/child_process.h"
#include "core/method_channel.h"
#include "core/test_resets.h"
#include "desktop_entry.h"
#include "notice_center.h"
#include "services/notices/notices.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/test_settings.h"

namespace {
// The servers that stay up for a whole test pass an empty timeout; the tools that run once and end
// pass 20 seconds.
ProcessSpec specOf(const QString &program, const QStringList &args, const QString &folder,
                   const QProcessEnvironment &env, std::chrono::milliseconds timeout = {})
{
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = args;
    spec.workingDirectory = folder;
    spec.environment = env;
    spec.timeout = timeout;
    return spec;
}

// The configuration names no service folders, so this bus can't start a program on demand: a name
// such as org.freedesktop.Notifications has an owner only once a test has started one. noServer()
// rests on that. The policy lets any client own any name and send to any other.
const char kQuietBus[] = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                         "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";

// A bus of its own, and on request an X server with dunst on it.
class PrivateDesktop : public QObject
{
public:
    // Holds bus.conf and dunstrc, and serves as HOME for the programs started with env(), so their
    // files go away with it.
    QTemporaryDir dir;
    // Empty until startBus() has read it from the daemon's output.
    QString address;
    // Stays empty unless startDunst() runs; env() then leaves DISPLAY as it was inherited.
    QString display;
    // Qt's own key for the connection inside this process, not a name on the bus. bus() and the
    // destructor must use the same one.
    QString busName;

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = ChildProcess::ownEnvironment();
        // Without this a child would talk to the session bus of whoever runs the tests.
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        if (!display.isEmpty())
            e.insert(QStringLiteral("DISPLAY"), display);
        // HOME and the config folder both lie in the temporary folder, so the user's own settings
        // for these programs play no part.
        e.insert(QStringLiteral("HOME"), dir.path());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        return e;
    }

    // Starts a program and waits for its first line of output.
    QString firstLine(const QString &program, const QStringList &args)
    {
        ProcessSpec spec = specOf(program, args, dir.path(), ChildProcess::ownEnvironment(), {});
        ChildProcess *p = awaitTask(ChildProcess::start(spec, this));
        QByteArray out;
        connect(p, &ChildProcess::output, this, [&out](const QByteArray &b) { out += b; });
        // A program that exits early ends the wait at once instead of after 20 seconds; the result
        // is then whatever it printed, often an empty string, which the callers take as failure.
        spinUntil([&] { return out.contains('\n') || !p->running(); }, 20000);
        // The process runs on after this method returns, while the lambda writes to the local
        // `out` by reference. Later output would land in a dead variable if the connection stayed.
        disconnect(p, &ChildProcess::output, this, nullptr);
        return QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0).trimmed();
    }

    // Has to come before bus(), env() and startDunst(), which all use the address it stores.
    bool startBus()
    {
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly) || config.write(kQuietBus) < 0)
            return false;
        config.close();
        // --nofork keeps the daemon as the very process started here, and --print-address=1 sends
        // the address to standard output, where firstLine() reads it.
        address = firstLine(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
        // The object's own address makes the name differ between two desktops alive at the same
        // time.
        busName = QStringLiteral("notices-test-%1").arg(quintptr(this));
        return !address.isEmpty() && bus().isConnected();
    }

    // Opens the connection on the first call; later calls with the same name give the same
    // connection, so its unique bus name stays the same throughout a test.
    QDBusConnection bus() const { return QDBusConnection::connectToBus(address, busName); }

    // Runs after startBus(), because dunst gets the bus address through env().
    bool startDunst()
    {
        // With -displayfd 1 the server picks a free display number and prints it once it is ready,
        // so tests running side by side don't collide. A printed 99 becomes the display ":99".
        const QString number = firstLine(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (number.isEmpty())
            return false;
        display = QLatin1Char(':') + number;
        QFile rc(dir.filePath(QStringLiteral("dunstrc")));
        // notificationInDunst() expects "body-markup" among the server's capabilities, so markup
        // is switched on here and not left to a default.
        if (!rc.open(QIODevice::WriteOnly) || rc.write("[global]\nmarkup = full\n") < 0)
            return false;
        // Closing flushes the text to disk before dunst reads it.
        rc.close();
        ProcessSpec spec
            = specOf(QStringLiteral("dunst"), {QStringLiteral("-config"), rc.fileName()}, dir.path(), env(), {});
        awaitTask(ChildProcess::start(spec, this));
        // A started process is not yet a server. Only when it owns the notification name on the
        // bus can a notice reach it.
        return spinUntil(
            [&] { return bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")); },
            20000);
    }

    // Gets the same bus address as dunst, so it steers this desktop's server and not one in the
    // user's session.
    ProcessOutcome dunstctl(const QStringList &args) const
    {
        ProcessSpec spec = specOf(QStringLiteral("dunstctl"), args, dir.path(), env(), std::chrono::seconds(20));
        return awaitTask(ChildProcess::run(spec));
    }

    // Qt keeps named connections in a table for the whole process; without this the entry would
    // outlive the desktop and its daemon.
    ~PrivateDesktop() override { QDBusConnection::disconnectFromBus(busName); }
};

// Hears the launcher entry's Update signal.
class Listener : public QObject
{
    Q_OBJECT
public:
    // In order of arrival: the entry's URI and the properties sent with it.
    QList<QPair<QString, QVariantMap>> updates;
public Q_SLOTS:
    // The parameter types must match the SLOT string in badge(), since that connection is looked
    // up by text at run time and not checked by the compiler.
    void update(const QString &uri, const QVariantMap &properties) { updates.append({uri, properties}); }
};

// Plays the client's side of the channel and returns when the host has answered. An error is
// swallowed, so a test judges a call by the state it leaves, not by its result.
void call(const QString &method, const QVariant &argument)
{
    // The arguments are taken by value and nothing is captured: they live in the coroutine's
    // frame, so they stay valid while it is suspended.
    auto run = [](QString m, QVariant a) -> QCoro::Task<void> {
        try {
            auto c = MethodChannel(QString::fromLatin1(Notices::channelName)).invokeMethod(m, a);
            co_await std::move(c);
        } catch (...) {
        }
    };
    awaitTask(run(method, argument));
}

// Plays the host's side for call() and Notices. The handler keeps a bare pointer, so no call may
// arrive once the center is gone.
void serve(NoticeCenter *center)
{
    MethodChannel(QString::fromLatin1(Notices::channelName), MethodChannel::Host)
        .setMethodCallHandler([center](const MethodCall &c, const MethodReply &r) { center->handle(c, r); });
}
} // namespace

// Every test that needs a bus starts a PrivateDesktop of its own, so names, badges and notices
// don't carry over from one test or row to the next.
class TestNoticeCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Moves Qt's standard writable folders to test locations, away from the user's real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }
    void cleanup() { MethodChannel::resetForTests(); }

    // What "set" shows: through the signal and through Query.
    void badge_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qlonglong>("count");
        QTest::newRow("three") << QVariant(3) << 3LL;
        // Large counts go through as they are, with no cap such as 99.
        QTest::newRow("many") << QVariant(120) << 120LL;
        QTest::newRow("zero") << QVariant(0) << 0LL;
        QTest::newRow("negative") << QVariant(-4) << 0LL;
        // Text is not parsed and a fraction is not rounded: "5" and 2.5 both give 0, not 5 and 2.
        QTest::newRow("text") << QVariant(QStringLiteral("5")) << 0LL;
        QTest::newRow("fraction") << QVariant(2.5) << 0LL;
        // An invalid QVariant, the channel's way of passing no argument, clears the badge too.
        QTest::newRow("none") << QVariant() << 0LL;
    }
    void badge()
    {
        QFETCH(QVariant, value);
        QFETCH(qlonglong, count);
        PrivateDesktop desk;
        QVERIFY(desk.startBus());
        NoticeCenter center(desk.bus());
        serve(&center);
        Listener listener;
        const QString watcherName = desk.busName + QStringLiteral("-watcher");
        // A second connection, so the signal and the Query both pass through the daemon as they
        // would for a separate launcher program.
        QDBusConnection watcher = QDBusConnection::connectToBus(desk.address, watcherName);
        // The empty service name accepts the signal from any sender; path, interface and member do
        // the selecting.
        QVERIFY(watcher.connect(QString(), QString::fromLatin1(NoticeCenter::entryPath),
                                QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                                &listener, SLOT(update(QString, QVariantMap))));
        call(QStringLiteral("set"), value);
        QVERIFY(spinUntil([&] { return !listener.updates.isEmpty(); }));
        QCOMPARE(listener.updates.first().first, QStringLiteral("application://nolva-helper.desktop"));
        const QVariantMap props = listener.updates.first().second;
        QCOMPARE(props.value("count").toLongLong(), count);
        // toLongLong() above would accept a plain int as well. The type is checked on its own
        // because a launcher reads a 64-bit integer here.
        QCOMPARE(props.value("count").typeId(), QMetaType::LongLong);
        QCOMPARE(props.value("count-visible").toBool(), count >= 1);
        // Only a count of one or more asks the server.
        QCOMPARE(center.asked(), count >= 1);

        const QDBusMessage query = QDBusMessage::createMethodCall(
            desk.bus().baseService(), QString::fromLatin1(NoticeCenter::entryPath),
            QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Query"));
        // The center answers in this same thread, so a blocking call would keep it from ever
        // replying. The asynchronous call lets spinUntil() run the event loop meanwhile.
        QDBusPendingCall pending = watcher.asyncCall(query, 5000);
        QVERIFY(spinUntil([&] { return pending.isFinished(); }));
        const QDBusMessage answer = pending.reply();
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
        QCOMPARE(answer.arguments().value(0).toString(), QStringLiteral("application://nolva-helper.desktop"));
        // A nested map arrives as a QDBusArgument, which toMap() would not unpack; qdbus_cast
        // does.
        const QVariantMap queried = qdbus_cast<QVariantMap>(answer.arguments().value(1));
        QCOMPARE(queried.value("count").toLongLong(), count);
        QCOMPARE(queried.value("count-visible").toBool(), count >= 1);
        QDBusConnection::disconnectFromBus(watcherName);
    }

    // A notice in the background reaches dunst with its body escaped; its
    // default action opens the project's tab.
    void notificationInDunst()
    {
        PrivateDesktop desk;
        QVERIFY(desk.startBus());
        if (!desk.startDunst())
            QFAIL("dunst did not start on Xvfb");
        TempSettings settings;
        QWidget window;
        NoticeCenter center(desk.bus(), &window);
        serve(&center);
        QSignalSpy posted(&center, &NoticeCenter::posted);
        Notices *notices = Notices::instance();
        QStringList opened;
        notices->setOnOpenTab([&](const QString &p, NoticeKind k) { opened << p + " " + NoticeKinds::name(k); });
        notices->setFocused(false);
        notices->post(QStringLiteral("p1"), QStringLiteral("Альфа <b>"), NoticeKind::tasks,
                      QStringLiteral("Задача <i>готова</i>"), QStringLiteral("a & b > c"));
        // Posting goes to the server and back asynchronously. The capabilities below are read only
        // after this signal, when the exchange is done.
        QVERIFY(spinUntil([&] { return posted.count() == 1; }, 20000));
        QVERIFY(center.capabilities().contains(QStringLiteral("body-markup")));
        QVERIFY(center.capabilities().contains(QStringLiteral("actions")));

        // Position 0 is the topmost notification, the only one at this point, and dunst runs its
        // default action.
        QVERIFY(desk.dunstctl({QStringLiteral("action"), QStringLiteral("0")}).ok());
        QVERIFY(spinUntil([&] { return !opened.isEmpty(); }, 20000));
        QCOMPARE(opened, QStringList{QStringLiteral("p1 tasks")});

        notices->post(QStringLiteral("p1"), QStringLiteral("Альфа"), NoticeKind::chat, QStringLiteral("x"));
        QVERIFY(spinUntil([&] { return posted.count() == 2; }, 20000));
        // History lists only notices no longer on screen, so the second one is closed before
        // history is read.
        QVERIFY(desk.dunstctl({QStringLiteral("close-all")}).ok());
        const ProcessOutcome history = desk.dunstctl({QStringLiteral("history")});
        QVERIFY2(history.ok(), qPrintable(history.stderrText()));
        // dunst wraps the list in one more array: "data" holds a single array, and that one holds
        // the notices.
        const QJsonArray items
            = QJsonDocument::fromJson(history.standardOutput).object().value("data").toArray().at(0).toArray();
        bool found = false;
        for (const QJsonValue &item : items) {
            const QJsonObject o = item.toObject();
            // Each field is itself an object with its value under "data". The summary is plain
            // text, so its <b> stays unescaped, unlike the body. The chat notice has another
            // summary and is passed over.
            if (o.value("summary").toObject().value("data").toString() != QStringLiteral("Альфа <b> · Задачи"))
                continue;
            found = true;
            // Title and text are joined by a line break and escaped: & becomes &amp;, < becomes
            // &lt;, > becomes &gt;.
            QCOMPARE(o.value("body").toObject().value("data").toString(),
                     QStringLiteral("Задача &lt;i&gt;готова&lt;/i&gt;\na &amp; b &gt; c"));
            QCOMPARE(o.value("appname").toObject().value("data").toString(), QStringLiteral("Nolva Helper"));
        }
        // With an empty history the loop would compare nothing and the test would pass; this check
        // rules that out.
        QVERIFY2(found, history.standardOutput.constData());
    }

    // No notification server: nothing shown, nothing fails.
    void noServer()
    {
        PrivateDesktop desk;
        QVERIFY(desk.startBus());
        NoticeCenter center(desk.bus());
        serve(&center);
        QSignalSpy missing(&center, &NoticeCenter::notFound);
        call(QStringLiteral("notify"), QVariantMap{{"title", "t"}, {"body", "b"}});
        QVERIFY(spinUntil([&] { return missing.count() >= 1; }));
        // An argument that is not a map must do no harm: the "set" after it still has to work.
        call(QStringLiteral("notify"), QVariant(7));
        call(QStringLiteral("set"), 2);
        // The count is kept even though no server could show a notice.
        QCOMPARE(center.count(), 2);
    }

    // The flag decides: with true the markup characters are escaped, with false the text is
    // returned unchanged, since a server without markup would show the entities literally.
    void bodyEscaping()
    {
        QCOMPARE(NoticeCenter::bodyFor(QStringLiteral("<a href=x>&</a>"), true),
                 QStringLiteral("&lt;a href=x&gt;&amp;&lt;/a&gt;"));
        QCOMPARE(NoticeCenter::bodyFor(QStringLiteral("<b>"), false), QStringLiteral("<b>"));
    }

    // The entry is valid for program paths with any of the characters Exec reserves.
    void desktopEntry_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/nolva/bin/nolva-helper"
                               << "Exec=\"/opt/nolva/bin/nolva-helper\"";
        QTest::newRow("blanks") << "/home/u/My Apps/nolva-helper"
                                << "Exec=\"/home/u/My Apps/nolva-helper\"";
        // Two layers of escaping. Quoting in Exec puts one backslash before " and $, then the
        // string rules of desktop files double that backslash, so the file holds two before each.
        QTest::newRow("quote and dollar") << "/tmp/a\"b$HOME/nolva"
                                          << "Exec=\"/tmp/a\\\\\"b\\\\$HOME/nolva\"";
        // A single % starts a field code such as %u in Exec, so a literal one is doubled.
        QTest::newRow("percent") << "/tmp/100%/nolva"
                                 << "Exec=\"/tmp/100%%/nolva\"";
        // Both layers double a backslash, so one in the path becomes four in the file; the
        // backtick gets two in front of it.
        QTest::newRow("backslash and backtick") << "/tmp/a\\b`c/nolva"
                                                << "Exec=\"/tmp/a\\\\\\\\b\\\\`c/nolva\"";
    }
    void desktopEntry()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QTemporaryDir home;
        QVERIFY(DesktopEntry::ensure(program, home.path()));
        const QString path = home.filePath(QStringLiteral("applications/nolva-helper.desktop"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.split(QLatin1Char('\n')).contains(exec), qPrintable(text));
        ProcessSpec spec = specOf(QStringLiteral("desktop-file-validate"), {path}, home.path(),
                                  ChildProcess::ownEnvironment(), std::chrono::seconds(20));
        const ProcessOutcome checked = awaitTask(ChildProcess::run(spec));
        // The validator can print warnings and still exit with 0, so its output has to be empty as
        // well.
        QVERIFY2(checked.ok() && checked.standardOutput.trimmed().isEmpty(),
                 qPrintable(checked.stdoutText() + checked.stderrText()));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("icons/hicolor/scalable/apps/nolva-helper.svg"))));

        // A stale entry is replaced, a current one left alone.
        QVERIFY(DesktopEntry::ensure(program + QStringLiteral("-2"), home.path()));
        // Opened again by path, so the check reads the file now at that place even if the old one
        // was replaced and not rewritten.
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).contains(exec));
        // An Exec value is a single line, so a program path with a line break is refused.
        QVERIFY(!DesktopEntry::ensure(QStringLiteral("/tmp/a\nb"), home.path()));
    }

    // The entry of a program in a bundle puts back, before it starts it,
    // the bundle that a swap without exchange cut off between its two
    // renames left aside (and only the folder its note names); started as
    // the desktop starts it (gio, GLib's parser of Exec lines).
    void desktopEntryOfABundlePutsItBack()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
            QSKIP("gio is not installed");
        QTemporaryDir home;
        // The blank and the $ test the quoting all the way: in the entry, in its parser and in the
        // command that moves the folder back.
        const QString apps = home.filePath(QStringLiteral("my apps $x/"));
        const QString bundle = apps + QStringLiteral("nolva-helper");
        // Lies outside the bundle, so the renames below don't move it.
        const QString mark = home.filePath(QStringLiteral("started"));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/bin")));
        QFile json(bundle + QStringLiteral("/bundle.json"));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.close();
        QFile exe(bundle + QStringLiteral("/bin/nolva-helper"));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        // Stands in for the program: each start appends its own path to the mark file.
        exe.write(QStringLiteral("#!/bin/sh\necho \"$0\" >> '%1'\n").arg(mark).toUtf8());
        exe.close();
        // The shell has to read the script to run it, so the read permission is needed besides the
        // execute one.
        QVERIFY(exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(DesktopEntry::ensure(bundle + QStringLiteral("/bin/nolva-helper"), home.path()));
        const QString entry = home.filePath(QStringLiteral("applications/nolva-helper.desktop"));
        const ProcessOutcome valid
            = awaitTask(ChildProcess::run(specOf(QStringLiteral("desktop-file-validate"), {entry}, home.path(),
                                                 ChildProcess::ownEnvironment(), std::chrono::seconds(20))));
        QVERIFY2(valid.ok() && valid.standardOutput.trimmed().isEmpty(), qPrintable(valid.stdoutText()));

        // Cut off between the renames: the bundle is aside, the note names it.
        QVERIFY(QDir().rename(bundle, bundle + QStringLiteral(".old-77")));
        // Lies beside the bundle and holds only the name of the folder left aside, not a path.
        QFile note(bundle + QStringLiteral(".swapping"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("nolva-helper.old-77\n");
        note.close();
        const ProcessOutcome launched
            = awaitTask(ChildProcess::run(specOf(QStringLiteral("gio"), {QStringLiteral("launch"), entry}, home.path(),
                                                 ChildProcess::ownEnvironment(), std::chrono::seconds(20))));
        QVERIFY2(launched.ok(), qPrintable(launched.stderrText()));
        // gio may return before the program has run, so the mark is waited for.
        QVERIFY(spinUntil([&mark] { return QFileInfo::exists(mark); }, 20000));
        QVERIFY(QFileInfo(bundle + QStringLiteral("/bin/nolva-helper")).isExecutable());
        QVERIFY(!QFileInfo::exists(bundle + QStringLiteral(".old-77")));
        QVERIFY(!QFileInfo::exists(bundle + QStringLiteral(".swapping")));

        // A note naming anything but a folder beside it of that form moves nothing.
        const QStringList command = DesktopEntry::command(bundle + QStringLiteral("/bin/nolva-helper"));
        // In turn a path that climbs out, another program's folder of the same form, and an empty
        // name.
        for (const QByteArray &name : {QByteArray("../elsewhere"), QByteArray("other.old-1"), QByteArray("")}) {
            QVERIFY(QDir().rename(bundle, bundle + QStringLiteral(".old-78")));
            // Both named targets exist and have a bin folder, so a refusal comes from the name and
            // not from a missing folder.
            QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("elsewhere/bin"))));
            QVERIFY(QDir().mkpath(apps + QStringLiteral("other.old-1/bin")));
            QVERIFY(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
            note.write(name + "\n");
            note.close();
            // Run directly and not through gio, so the exit status is the command's own.
            const ProcessOutcome refused
                = awaitTask(ChildProcess::run(specOf(command.first(), command.mid(1), home.path(),
                                                     ChildProcess::ownEnvironment(), std::chrono::seconds(20))));
            QVERIFY(!refused.ok());
            QVERIFY(!QFileInfo::exists(bundle));
            // Back in place, because the next round starts by renaming it again.
            QVERIFY(QDir().rename(bundle + QStringLiteral(".old-78"), bundle));
        }
    }
};

// QTEST_MAIN creates an application with GUI support, which the QWidget in notificationInDunst()
// needs.
QTEST_MAIN(TestNoticeCenter)
#include "tst_notice_center.moc"
