// The shell's hook slots: one per interface, each announcing its own changes.
#include "core/test_resets.h"
#include "services/ports/agent_setup.h"
#include "services/ports/settings_notices.h"
#include "ui/shell/shell_hooks.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Only "p1" has unread chats, so a count that ignored the id would show up when another one is
// asked for.
struct Chats : CodingChatsHook
{
    int count = 0;
    int unread(const QString &id) const override { return id == QLatin1String("p1") ? count : 0; }
    // The co_return makes this a coroutine that finishes without doing anything.
    QCoro::Task<void> openChat(QString, QString, QString) override { co_return; }
};

struct Notices : SettingsNotices
{
    int unread(const QString &id) const override { return id == QLatin1String("p1") ? 2 : 0; }
};

struct Attention : AgentSetupPort
{
    QList<AgentAttention> attention() const override
    {
        return {{QStringLiteral("codex"), QStringLiteral("войдите в аккаунт")}};
    }
};

} // namespace

class TestShellHooks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { TestResets::resetAll(); }

    // A watcher hears its own kind only: registration, the hook's changes,
    // replacement and removal; never after its context went.
    void eachKindHasItsOwnSignal()
    {
        int chatsSeen = 0;
        int attentionSeen = 0;
        auto context = std::make_unique<QObject>();
        // Watching starts while the slot is still empty and does not call back by itself, so the
        // first installation brings the count to exactly 1.
        ShellHooks::watch<CodingChatsHook>(context.get(), [&] { ++chatsSeen; });
        Ports::watch<AgentSetupPort>(context.get(), [&] { ++attentionSeen; });
        QVERIFY(!ShellHooks::get<CodingChatsHook>());

        ShellHooks::install<CodingChatsHook>(std::make_unique<Chats>());
        QCOMPARE(chatsSeen, 1);
        Q_EMIT ShellHooks::get<CodingChatsHook>()->changed();
        QCOMPARE(chatsSeen, 2);
        QCOMPARE(attentionSeen, 0);

        Ports::install<AgentSetupPort>(std::make_unique<Attention>());
        QCOMPARE(attentionSeen, 1);
        QCOMPARE(Ports::get<AgentSetupPort>()->waitingAgent(), QStringLiteral("codex"));

        // Guards against a replaced hook living on: the pointer must be null right after the new
        // one is installed, without a turn of the event loop.
        QPointer<CodingChatsHook> old = ShellHooks::get<CodingChatsHook>();
        ShellHooks::install<CodingChatsHook>(std::make_unique<Chats>());
        QVERIFY(old.isNull());
        // Replacement is announced once, not as a removal plus an installation, so the count goes
        // from 2 to 3.
        QCOMPARE(chatsSeen, 3);
        ShellHooks::remove<CodingChatsHook>();
        QVERIFY(!ShellHooks::get<CodingChatsHook>());
        QCOMPARE(chatsSeen, 4);

        // Destroying the context ends both watches, so the installation below leaves the count at
        // 4.
        context.reset();
        ShellHooks::install<CodingChatsHook>(std::make_unique<Chats>());
        QCOMPARE(chatsSeen, 4);
    }

    void unreadIsChatsPlusNotices()
    {
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p1")), 0);
        auto chats = std::make_unique<Chats>();
        chats->count = 3;
        ShellHooks::install<CodingChatsHook>(std::move(chats));
        // A missing notices port counts as zero: 3 chats alone give 3, and the port's 2 then make
        // 5.
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p1")), 3);
        Ports::install<SettingsNotices>(std::make_unique<Notices>());
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p1")), 5);
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p2")), 0);
        int seen = 0;
        QObject context;
        // One callback serves both sources, so a change from each brings the count to 2.
        ShellHooks::watchUnread(&context, [&] { ++seen; });
        Q_EMIT Ports::get<SettingsNotices>()->changed();
        Q_EMIT ShellHooks::get<CodingChatsHook>()->changed();
        QCOMPARE(seen, 2);
    }

    void pagesAndTheReset()
    {
        QVERIFY(!ShellHooks::hasPage(ShellPage::AiLog));
        // A page nobody registered gives a null pointer, so callers have to check the result.
        QVERIFY(!ShellHooks::createPage(ShellPage::AiLog));
        int seen = 0;
        QObject context;
        ShellHooks::watchPages(&context, [&] { ++seen; });
        ShellHooks::setPage(ShellPage::AiLog, [] { return new QLabel(QStringLiteral("журнал")); });
        QCOMPARE(seen, 1);
        // Each created page belongs to the caller, so the scoped pointer deletes it.
        QScopedPointer<QWidget> page(ShellHooks::createPage(ShellPage::AiLog));
        QVERIFY(page);
        ShellHooks::install<CodingChatsHook>(std::make_unique<Chats>());
        // The reset has to empty the page slots as well as the hooks; init() relies on this to
        // start each test with nothing registered.
        TestResets::resetAll();
        QVERIFY(!ShellHooks::hasPage(ShellPage::AiLog));
        QVERIFY(!ShellHooks::get<CodingChatsHook>());
    }
};

QTEST_MAIN(TestShellHooks)
#include "tst_shell_hooks.moc"
