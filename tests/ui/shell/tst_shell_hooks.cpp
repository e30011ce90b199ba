// The shell's hook slots: one per interface, each announcing its own changes.
#include "core/test_resets.h"
#include "ui/shell/shell_hooks.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

namespace {

struct Chats : CodingChatsHook
{
    int count = 0;
    int unread(const QString &id) const override { return id == QLatin1String("p1") ? count : 0; }
    QCoro::Task<void> openChat(QString, QString, QString) override { co_return; }
};

struct Notices : NoticeCentreHook
{
    int unread(const QString &id) const override { return id == QLatin1String("p1") ? 2 : 0; }
};

struct Attention : AgentAttentionHook
{
    QString attention() const override { return QStringLiteral("codex"); }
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
        ShellHooks::watch<CodingChatsHook>(context.get(), [&] { ++chatsSeen; });
        ShellHooks::watch<AgentAttentionHook>(context.get(), [&] { ++attentionSeen; });
        QVERIFY(!ShellHooks::get<CodingChatsHook>());

        ShellHooks::install<CodingChatsHook>(std::make_unique<Chats>());
        QCOMPARE(chatsSeen, 1);
        Q_EMIT ShellHooks::get<CodingChatsHook>()->changed();
        QCOMPARE(chatsSeen, 2);
        QCOMPARE(attentionSeen, 0);

        ShellHooks::install<AgentAttentionHook>(std::make_unique<Attention>());
        QCOMPARE(attentionSeen, 1);
        QCOMPARE(ShellHooks::get<AgentAttentionHook>()->attention(), QStringLiteral("codex"));

        QPointer<CodingChatsHook> old = ShellHooks::get<CodingChatsHook>();
        ShellHooks::install<CodingChatsHook>(std::make_unique<Chats>());
        QVERIFY(old.isNull());
        QCOMPARE(chatsSeen, 3);
        ShellHooks::remove<CodingChatsHook>();
        QVERIFY(!ShellHooks::get<CodingChatsHook>());
        QCOMPARE(chatsSeen, 4);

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
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p1")), 3);
        ShellHooks::install<NoticeCentreHook>(std::make_unique<Notices>());
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p1")), 5);
        QCOMPARE(ShellHooks::unreadFor(QStringLiteral("p2")), 0);
        int seen = 0;
        QObject context;
        ShellHooks::watchUnread(&context, [&] { ++seen; });
        Q_EMIT ShellHooks::get<NoticeCentreHook>()->changed();
        Q_EMIT ShellHooks::get<CodingChatsHook>()->changed();
        QCOMPARE(seen, 2);
    }

    void pagesAndTheReset()
    {
        QVERIFY(!ShellHooks::hasPage(ShellPage::AiLog));
        QVERIFY(!ShellHooks::createPage(ShellPage::AiLog));
        int seen = 0;
        QObject context;
        ShellHooks::watchPages(&context, [&] { ++seen; });
        ShellHooks::setPage(ShellPage::AiLog, [] { return new QLabel(QStringLiteral("журнал")); });
        QCOMPARE(seen, 1);
        QScopedPointer<QWidget> page(ShellHooks::createPage(ShellPage::AiLog));
        QVERIFY(page);
        ShellHooks::install<NoticeCentreHook>(std::make_unique<Notices>());
        TestResets::resetAll();
        QVERIFY(!ShellHooks::hasPage(ShellPage::AiLog));
        QVERIFY(!ShellHooks::get<NoticeCentreHook>());
    }
};

QTEST_MAIN(TestShellHooks)
#include "tst_shell_hooks.moc"
