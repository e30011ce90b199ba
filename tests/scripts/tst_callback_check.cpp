#include "support/source_check.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-callbacks over one planted connection or timer per row, and
// over the real library.
class TestCallbackCheck : public QObject
{
    Q_OBJECT

    using Outcome = SourceCheck;

    // SourceCheck both runs the script and carries its result, so the alias Outcome names the same
    // type where it serves as a result.
    static Outcome check(const QString &root) { return SourceCheck::run(QStringLiteral("check-callbacks"), root); }

    // Returns void because QVERIFY leaves the function with a plain return. The QFile is flushed
    // and closed as it goes out of scope, so the text is on disk before check starts the script.
    static void write(const QString &path, const QByteArray &text)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void forms_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");

        // The old forms: nothing drops the callback with its owner.
        QTest::newRow("a lambda connected without context")
            << QByteArray("    connect(_button, &QPushButton::clicked, [this] { go(); });\n") << true;
        QTest::newRow("a wrapped lambda without context, over lines")
            << QByteArray("    QObject::connect(Store::instance(), &Store::changed,\n"
                          "                     Telemetry::on(QStringLiteral(\"x\"), [this] { go(); }));\n")
            << true;
        QTest::newRow("a stored callback without context")
            << QByteArray("    connect(Store::instance(), &Store::changed, _onChange);\n") << true;
        // The lambda runs when _window dies, which can be after the object behind this has gone;
        // compare the accepted destroyed() row below, whose lambda holds only a value.
        QTest::newRow("another object's destroyed() reaching this")
            << QByteArray("    connect(_window, &QObject::destroyed, [this] { _window = nullptr; });\n") << true;
        QTest::newRow("a timer without context")
            << QByteArray("    QTimer::singleShot(0, [this] { go(); });\n") << true;
        // A context that does not go with the object the functor holds.
        QTest::newRow("the sender as context")
            << QByteArray("    connect(_state, &State::changed, _state, [this] { go(); });\n") << true;
        QTest::newRow("a service as context")
            << QByteArray("    connect(_button, &QPushButton::clicked, Store::instance(), [this] { go(); });\n")
            << true;
        QTest::newRow("a timer on the application")
            << QByteArray("    QTimer::singleShot(0, qApp, [this] { go(); });\n") << true;
        QTest::newRow("a clock timer on the window")
            << QByteArray("    Clock::singleShot(std::chrono::seconds(1), window(), [this] { go(); });\n") << true;
        QTest::newRow("a call on the application")
            << QByteArray("    QMetaObject::invokeMethod(qApp, [this] { go(); });\n") << true;
        // [&] in a member function also captures this, so the functor holds the object although
        // the word does not appear. The context is a local name, as card is in an accepted row
        // below; what differs is the value each is set from.
        QTest::newRow("a call on a name set to the application, capturing everything")
            << QByteArray("    QObject *app = QCoreApplication::instance(); "
                          "QMetaObject::invokeMethod(app, [&] { _n = 1; }, Qt::QueuedConnection);\n")
            << true;
        // If the closing quote of u'-' were taken for an opening one, the text up to the quote of
        // u'/' would read as one literal and the timer between them would vanish.
        QTest::newRow("a timer without context after u'-'") << QByteArray(
            "    const QChar dash = u'-'; QTimer::singleShot(0, [this] { go(); }); const QChar s = u'/';\n")
                                                            << true;

        // The sound forms.
        QTest::newRow("the owner as context")
            << QByteArray("    connect(Store::instance(), &Store::changed, this, [this] { go(); });\n") << false;
        QTest::newRow("a member slot") << QByteArray("    connect(_button, &QPushButton::clicked, this, &A::go);\n")
                                       << false;
        QTest::newRow("the sender's own destroyed(), capturing values")
            << QByteArray("    connect(holder, &QObject::destroyed, [fill] { *fill = {}; });\n") << false;
        QTest::newRow("a timer with its owner")
            << QByteArray("    QTimer::singleShot(0, this, [this] { go(); });\n") << false;
        // The call goes through _room->, so it is that object's own method and not
        // QObject::connect, and the lambda without context is no fault.
        QTest::newRow("a method named connect of another object")
            << QByteArray("    auto t = _room->connect(url, [this] { go(); });\n") << false;
        QTest::newRow("a widget the object made as context")
            << QByteArray("    auto *card = new QFrame(this);\n"
                          "    connect(_button, &QPushButton::clicked, card, [this] { go(); });\n")
            << false;
        // _wake is held by value in the object and is destroyed with it, so it ends the connection
        // as this would.
        QTest::newRow("a part of the object as context")
            << QByteArray("    connect(_process, &Process::finished, &_wake, [this] { _done = true; });\n") << false;
        // The context outlives the object here too, but the empty capture list leaves nothing that
        // could dangle.
        QTest::newRow("the application for a functor holding nothing of the object")
            << QByteArray("    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });\n") << false;
        QTest::newRow("a call on the object itself")
            << QByteArray("    QMetaObject::invokeMethod(this, [this] { go(); }, Qt::QueuedConnection);\n") << false;
        QTest::newRow("a method called by name")
            << QByteArray("    QMetaObject::invokeMethod(qApp, \"quit\", Qt::QueuedConnection);\n") << false;
        QTest::newRow("a commented-out connection")
            << QByteArray("    // connect(_button, &QPushButton::clicked, [this] { go(); });\n") << false;
    }

    void forms()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString root = dir.filePath("app");
        write(root + "/ui/a/a.cpp",
              "#include \"ui/a/a.h\"\n\nA::A(QWidget *parent) : QWidget(parent)\n{\n" + body + "}\n");
        const Outcome outcome = check(root);
        // Compared with exactly 1, so a script that ends with some other error code does not pass
        // for a refusal.
        QCOMPARE(outcome.exitCode, refused ? 1 : 0);
        if (refused)
            QVERIFY2(outcome.output.contains(QDir(root).filePath("ui/a/a.cpp") + ":5:"), qPrintable(outcome.output));
    }

    void theLibraryPasses()
    {
        const Outcome outcome = check({});
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_GUILESS_MAIN(TestCallbackCheck)
#include "tst_callback_check.moc"
