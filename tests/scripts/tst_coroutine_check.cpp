/*
 * Plants coroutines that use their object after an await and expects the check script to tell
 * guarded from unguarded ones. A data row gives the body of A::run, a verdict and, where needed,
 * free coroutines to follow it; forms writes these with a header into a temporary tree, runs the
 * script through check and compares the exit code. Many rows come in pairs that differ by one
 * guard or one statement, so a change to one row should keep its partner in view. The coroutine
 * types appear here only inside strings.
 */
#include "support/source_check.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-coroutines over one planted member coroutine of a QObject
// class per row, and over the real library.
class TestCoroutineCheck : public QObject
{
    Q_OBJECT

    using Outcome = SourceCheck;

    // An Outcome is a SourceCheck: the static run returns the exit code and the output together,
    // and the tests below read both.
    static Outcome check(const QString &root) { return SourceCheck::run(QStringLiteral("check-coroutines"), root); }

    // QVERIFY needs a void function, as it leaves with a plain return. Leaving the scope closes
    // the file, so both planted files are complete before the script reads them.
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
        // Empty in the rows whose fault or sound form lies wholly in the body of A::run. The
        // others begin with a line break, which sets the free coroutine apart from the closing
        // brace of run.
        QTest::addColumn<QByteArray>("after"); // free coroutines after A::run

        // The old form: checked on the success path only.
        QTest::newRow("a check only inside try")
            << QByteArray("    const CoGuard guard(this);\n    try {\n        auto t = f();\n"
                          "        _items = co_await std::move(t);\n        guard.check();\n"
                          "    } catch (...) {\n        _error = text();\n    }\n")
            << true << QByteArray();
        // Awaiting through the guard does not cover the handler: it is entered when the await
        // throws, and _error is written there before anything has asked whether the object still
        // lives.
        QTest::newRow("a handler touching the object before its check")
            << QByteArray("    const CoGuard guard(this);\n    try {\n        auto t = f();\n"
                          "        _items = co_await guard(t);\n    } catch (const std::exception &) {\n"
                          "        _error = text();\n    }\n")
            << true << QByteArray();
        // The empty catch (...) swallows whatever the await throws, so control falls through to
        // _done = true with no check in between.
        QTest::newRow("a quiet handler, then the object unchecked")
            << QByteArray("    const CoGuard guard(this);\n    try {\n        auto t = f();\n"
                          "        co_await guard(t);\n    } catch (...) {\n    }\n    _done = true;\n")
            << true << QByteArray();
        QTest::newRow("a ContextGone handler that touches the object")
            << QByteArray("    const CoGuard guard(this);\n    try {\n        auto t = f();\n"
                          "        co_await guard(t);\n    } catch (const ContextGone &) {\n"
                          "        _busy = false;\n    }\n")
            << true << QByteArray();
        // The same await passes without a guard two rows into the sound forms, where it is the
        // last statement. Here Q_EMIT changed() follows, and that uses the object after the
        // suspension.
        QTest::newRow("a member coroutine without a guard")
            << QByteArray("    auto t = f();\n    co_await std::move(t);\n    Q_EMIT changed();\n") << true
            << QByteArray();
        // An await through outlive does not count as a check, so _saved needs one of its own
        // before it is written. The accepted partner below has if (!guard) co_return; in that
        // place.
        QTest::newRow("the object touched after outlive, unchecked")
            << QByteArray("    const CoGuard guard(this);\n    auto t = f();\n    co_await guard.outlive(t);\n"
                          "    _saved = true;\n")
            << true << QByteArray();

        // The sound forms.
        QTest::newRow("awaits through the guard, handler checks first")
            << QByteArray("    const CoGuard guard(this);\n    try {\n        auto t = f();\n"
                          "        _items = co_await guard(t);\n    } catch (...) {\n        guard.check();\n"
                          "        _error = text();\n    }\n    Q_EMIT changed();\n")
            << false << QByteArray();
        QTest::newRow("a handler ending the coroutine for a dead object")
            << QByteArray("    const CoGuard guard(this);\n    try {\n        auto t = f();\n"
                          "        co_await guard(t);\n    } catch (...) {\n        if (!guard)\n"
                          "            co_return;\n        _error = text();\n    }\n")
            << false << QByteArray();
        // QFile::remove(path) may stand between the await and the check because it uses nothing of
        // the object; only the write to _saved has to come after the check.
        QTest::newRow("work that outlives the object, then a check")
            << QByteArray("    const CoGuard guard(this);\n    auto t = f();\n    co_await guard.outlive(t);\n"
                          "    QFile::remove(path);\n    if (!guard)\n        co_return;\n    _saved = true;\n")
            << false << QByteArray();
        // _id is read to build the task, before the coroutine suspends. After the await only the
        // result is passed on, so there is no later use of the object to guard.
        QTest::newRow("a forwarder needs no guard")
            << QByteArray("    auto t = f(_id);\n    co_return co_await std::move(t);\n") << false << QByteArray();
        QTest::newRow("an await as the last statement needs no guard")
            << QByteArray("    auto t = f(_id);\n    co_await std::move(t);\n") << false << QByteArray();
        // The lambda captures nothing and takes an int, so its unguarded await cannot reach the
        // object. It must be judged apart from A::run, whose own await goes through the guard.
        QTest::newRow("a lambda coroutine of its own")
            << QByteArray("    const CoGuard guard(this);\n    auto l = [](int x) -> QCoro::Task<int> {\n"
                          "        auto t = g(x);\n        co_return co_await std::move(t);\n    };\n"
                          "    auto t = l(1);\n    _n = co_await guard(t);\n")
            << false << QByteArray();

        // Near forms: the guard of another object, a lambda or a free
        // coroutine holding the object, and a fault a literal once hid.
        QTest::newRow("a guard of another object")
            << QByteArray("    const CoGuard guard(parent());\n    auto t = f();\n    _items = co_await guard(t);\n"
                          "    Q_EMIT changed();\n")
            << true << QByteArray();
        // Here A::run does not await at all; the co_await belongs to the lambda, which holds this
        // and writes _done afterwards. Passing this to detach as an argument does not stand in for
        // a guard inside the lambda.
        QTest::newRow("a lambda holding this, unguarded, then a member written")
            << QByteArray("    detach([this]() -> QCoro::Task<void> {\n        auto t = f();\n"
                          "        co_await std::move(t);\n        _done = true;\n    }(), this, QString());\n")
            << true << QByteArray();
        // [&] captures this implicitly, so Q_EMIT changed() after the await uses the object just
        // as an explicit [this] would.
        QTest::newRow("a lambda holding everything, unguarded")
            << QByteArray("    auto l = [&]() -> QCoro::Task<void> {\n        auto t = f();\n"
                          "        co_await std::move(t);\n        Q_EMIT changed();\n    };\n"
                          "    detach(l(), this, QString());\n")
            << true << QByteArray();
        // With an empty capture list the object comes in as the parameter self, so looking at
        // captures alone would miss it.
        QTest::newRow("a lambda taking the object, unguarded")
            << QByteArray("    auto l = [](A *self) -> QCoro::Task<void> {\n        auto t = f();\n"
                          "        co_await std::move(t);\n        self->setError(text());\n    };\n"
                          "    detach(l(this), this, QString());\n")
            << true << QByteArray();
        QTest::newRow("a free coroutine taking the object, unguarded")
            << QByteArray("    detach(finish(this), this, QString());\n") << true
            << QByteArray("\nQCoro::Task<void> finish(A *self)\n{\n    auto t = f();\n    co_await std::move(t);\n"
                          "    self->setError(text());\n}\n");
        // The object arrives as a reference and its only use is in the handler, so this row covers
        // both the A & parameter and the path taken when the await throws.
        QTest::newRow("a free coroutine's handler touching the object")
            << QByteArray("    detach(finish(*this), this, QString());\n") << true
            << QByteArray(
                   "\nQCoro::Task<void> finish(A &a)\n{\n    try {\n        auto t = f();\n"
                   "        co_await std::move(t);\n    } catch (...) {\n        a.setError(text());\n    }\n}\n");
        // There is a guard and the await goes through it, yet it watches self->parent() while self
        // is what gets used. The guarded object has to be the one touched later.
        QTest::newRow("a free coroutine guarding another object")
            << QByteArray("    detach(finish(this), this, QString());\n") << true
            << QByteArray("\nQCoro::Task<void> finish(A *self)\n{\n    const CoGuard guard(self->parent());\n"
                          "    auto t = f();\n    co_await guard(t);\n    self->setError(text());\n}\n");
        // A reader that took the closing quote of u'-' for an opening one would see a single
        // literal as far as u'/', with the await and the signal hidden inside it.
        QTest::newRow("a fault after u'-'")
            << QByteArray("    const QChar dash = u'-';\n    auto t = f();\n    co_await std::move(t);\n"
                          "    Q_EMIT changed();\n    const QChar slash = u'/';\n")
            << true << QByteArray();
        // The raw string ends at )x" and not at the )" before it. Stopping early would leave the
        // next quote open and could hide the lines that follow.
        QTest::newRow("a fault after a raw string with a delimiter")
            << QByteArray("    const char *s = R\"x(it's )\" ')x\";\n    auto t = f();\n    co_await std::move(t);\n"
                          "    Q_EMIT changed();\n    const char c = '\\'';\n")
            << true << QByteArray();

        QTest::newRow("a lambda holding this through its own guard")
            << QByteArray("    detach([this]() -> QCoro::Task<void> {\n        const CoGuard guard(this);\n"
                          "        auto t = f();\n        co_await guard(t);\n        _done = true;\n"
                          "    }(), this, QString());\n")
            << false << QByteArray();
        QTest::newRow("a lambda taking the object, guarding it")
            << QByteArray("    auto l = [](A *self) -> QCoro::Task<void> {\n        const CoGuard guard(self);\n"
                          "        auto t = f();\n        co_await guard(t);\n        self->setError(text());\n    };\n"
                          "    detach(l(this), this, QString());\n")
            << false << QByteArray();
        QTest::newRow("a free coroutine guarding its object")
            << QByteArray("    detach(finish(this), this, QString());\n") << false
            << QByteArray("\nQCoro::Task<void> finish(A *self)\n{\n    const CoGuard guard(self);\n    auto t = f();\n"
                          "    co_await guard(t);\n    self->setError(text());\n}\n");
        // self is read through once, before the await. Afterwards only the pointer's value is
        // compared with last, which does not touch the object behind it.
        QTest::newRow("a free coroutine that only compares the object afterwards")
            << QByteArray("    detach(finish(this), this, QString());\n") << false
            << QByteArray("\nQCoro::Task<void> finish(A *self)\n{\n    auto t = f(self->id());\n"
                          "    co_await std::move(t);\n    if (last == self)\n        ++count;\n}\n");
        // setError stands below the await in the text but cannot run after it: the branch that
        // awaits ends in co_return, and the other path has not suspended. The order of control
        // decides, not the order of lines.
        QTest::newRow("a free coroutine that ends after the await")
            << QByteArray("    detach(finish(this), this, QString());\n") << false
            << QByteArray(
                   "\nQCoro::Task<void> finish(A *self)\n{\n    if (busy) {\n        auto t = f();\n"
                   "        co_await std::move(t);\n        co_return;\n    }\n    self->setError(text());\n}\n");
        // The separators in 1'000'000, the u'\n' and the apostrophe in u8"it's" must not upset the
        // reading of a guarded await, which would refuse sound code.
        QTest::newRow("digit separators and prefixed literals around a sound form")
            << QByteArray("    const CoGuard guard(this);\n    const int n = 1'000'000;\n    const QChar c = u'\\n';\n"
                          "    auto t = f(n, c, u8\"it's\");\n    _n = co_await guard(t);\n")
            << false << QByteArray();
    }

    void forms()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString root = dir.filePath("app");
        // The header is what shows that A is a QObject and that run is its member; the planted
        // a.cpp says neither the base class nor the declaration.
        write(root + "/services/a/a.h",
              "#pragma once\nclass A : public QObject\n{\n    Q_OBJECT\npublic:\n    QCoro::Task<void> run();\n};\n");
        write(root + "/services/a/a.cpp",
              "#include \"services/a/a.h\"\n\nQCoro::Task<void> A::run()\n{\n" + body + "}\n" + after);
        const Outcome outcome = check(root);
        // A refusal is exit code 1 exactly; any other failure of the script fails the row. The
        // test below then asks only for the path and a colon, not a line number, since the fault
        // may lie in the body or in the text after it.
        QCOMPARE(outcome.exitCode, refused ? 1 : 0);
        if (refused)
            QVERIFY2(outcome.output.contains(QDir(root).filePath("services/a/a.cpp") + ":"),
                     qPrintable(outcome.output));
    }

    void theLibraryPasses()
    {
        // Run without a planted root. On failure the script's output becomes the message, so the
        // test log shows what was refused.
        const Outcome outcome = check({});
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_GUILESS_MAIN(TestCoroutineCheck)
#include "tst_coroutine_check.moc"
