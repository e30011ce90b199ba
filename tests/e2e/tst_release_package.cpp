// test-kind: end-to-end
// What scripts/release writes, as Debian and a user on it meet it: the
// package's files and modes, its copyright and change log, stripped
// programs, no claim on /opt, lintian's verdict (when lintian is
// installed); the bundle, which carries no launcher entry of its own and
// writes one for its own place at its first start; the packages the README
// names for the bundle; and gpg's own words when the release key does not
// import.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "core/child_process.h"
#include "support/await.h"
#include "support/spin.h"

#include <csignal>

using namespace std::chrono_literals;

namespace {

// A file that is missing or cannot be opened reads as empty bytes, the same as an empty file. JSON
// parsed from that is an empty object, whose values then read as empty strings.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Blocks until the command has ended and hands back its outcome, failed or not, so each caller
// must check it. The wait gets 10 s more than the process itself: with the default of 300 s the
// process is timed out first and the wait would end only at 310000 ms. That way a hung tool comes
// back as a TimedOut outcome with its output, not as an abandoned wait.
ProcessOutcome run(const QString &command, const QStringList &arguments,
                   const QProcessEnvironment &env = ChildProcess::ownEnvironment(), std::chrono::seconds limit = 300s)
{
    ProcessSpec spec;
    spec.program = command;
    spec.arguments = arguments;
    spec.environment = env;
    spec.timeout = limit;
    return awaitTask(ChildProcess::run(std::move(spec)), int(std::chrono::milliseconds(limit + 10s).count()));
}

// Joins the outcome's message with both output streams, since a tool may explain its failure on
// either one. Used as the text of failed checks.
QString report(const ProcessOutcome &outcome)
{
    return outcome.message + QLatin1Char('\n') + outcome.stdoutText() + outcome.stderrText();
}

QString script()
{
    return QStringLiteral(NOLVA_SOURCE_DIR "/scripts/release");
}

} // namespace

// One release is built in initTestCase() and shared by the tests below, which read its files and
// leave them as they are. A skip or failure there keeps Qt Test from running the others, so they
// may rely on the fields being filled. The README test looks at a separate release in the source
// tree, and the key test starts a run of its own in another output folder.
class TestReleasePackage : public QObject
{
    Q_OBJECT
    QTemporaryDir _root;
    // Taken from the feed the script wrote, so no version is fixed in the test. The change log is
    // compared with it.
    QString _version;
    QString _archive;
    QString _deb;
    QString _unpacked; // the package's files, by dpkg-deb -x
    // dpkg-deb -c: path (without "./") -> its mode column ("-rw-r--r--").
    QHash<QString, QString> _modes;

private Q_SLOTS:
    void initTestCase()
    {
        // The script packs from this build folder, so without the program there is nothing to
        // release. A skip in initTestCase() skips the whole class.
        if (!QFileInfo::exists(QStringLiteral(NOLVA_BUILD_DIR "/src/host/nolva-helper")))
            QSKIP("nolva-helper is not built");
        // Looked up one by one so that the skip names the first tool that is absent.
        for (const char *tool : {"gpg", "gpg-agent", "dpkg-deb", "dpkg-shlibdeps", "tar", "readelf", "ar", "xz"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        QVERIFY(_root.isValid());
        // Building a release takes far longer than the other commands, hence 900 s in place of the
        // default 300 s.
        const ProcessOutcome made
            = run(script(), {"--from", NOLVA_BUILD_DIR, "--out", _root.filePath("release"), "--fast"},
                  ChildProcess::ownEnvironment(), 900s);
        QVERIFY2(made.ok(), qPrintable(report(made)));
        // The file names come from the feed, relative to the folder it lies in, so the test need
        // not know how the script names its files.
        const QJsonObject feed = QJsonDocument::fromJson(readAll(_root.filePath("release/linux.json"))).object();
        _version = feed.value("version").toString();
        _archive = _root.filePath("release/" + feed.value("url").toString());
        _deb = _root.filePath("release/" + feed.value("installer_url").toString());
        QVERIFY2(QFileInfo::exists(_archive) && QFileInfo::exists(_deb), qPrintable(report(made)));

        const ProcessOutcome listed = run("dpkg-deb", {"-c", _deb});
        QVERIFY2(listed.ok(), qPrintable(report(listed)));
        for (const QString &line : listed.stdoutText().split('\n', Qt::SkipEmptyParts)) {
            // A listed line holds mode, owner/group, size, date, time and path, which puts the
            // path at index 5. A symbolic link adds "-> target" after it, so more than six columns
            // are allowed.
            const QStringList columns = line.split(' ', Qt::SkipEmptyParts);
            QVERIFY2(columns.size() >= 6 && columns.at(5).startsWith("./"), qPrintable(line));
            // Takes off the leading "./" and, for a folder, the closing slash:
            // "./opt/nolva-helper/" becomes "opt/nolva-helper". An entry for the root itself,
            // "./", becomes the empty string. Lookups in _modes must use this form.
            QString path = columns.at(5).mid(2);
            if (path.endsWith('/'))
                path.chop(1);
            _modes.insert(path, columns.at(0));
        }
        // The mode checks read the listing, not these files, because unpacking as an ordinary user
        // need not reproduce owners and modes exactly.
        _unpacked = _root.filePath("deb");
        const ProcessOutcome extracted = run("dpkg-deb", {"-x", _deb, _unpacked});
        QVERIFY2(extracted.ok(), qPrintable(report(extracted)));
    }

    // dpkg owns what the data names: the bundle's folder, never /opt
    // itself, which removing the package would otherwise take along.
    void thePackageLeavesTheSystemFolderAlone()
    {
        // Shows first that the listing was read and uses the expected form of path; without it the
        // two absences below would also hold for an empty table.
        QVERIFY(_modes.contains("opt/nolva-helper"));
        QVERIFY(!_modes.contains("opt"));
        // The empty key stands for "./", the root of the file system.
        QVERIFY(!_modes.contains(""));
    }

    // The files Debian expects of every package, with ordinary modes.
    void thePackageCarriesItsDocumentsAndOrdinaryModes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        QTest::newRow("copyright") << "usr/share/doc/nolva-helper/copyright"
                                   << "-rw-r--r--";
        QTest::newRow("change log") << "usr/share/doc/nolva-helper/changelog.gz"
                                    << "-rw-r--r--";
        QTest::newRow("manual page") << "usr/share/man/man1/nolva-helper.1.gz"
                                     << "-rw-r--r--";
        QTest::newRow("launcher entry") << "usr/share/applications/nolva-helper.desktop"
                                        << "-rw-r--r--";
        QTest::newRow("the program") << "opt/nolva-helper/bin/nolva-helper"
                                     << "-rwxr-xr-x";
        QTest::newRow("the swap tool") << "opt/nolva-helper/bin/nolva-swap"
                                       << "-rwxr-xr-x";
        QTest::newRow("a module") << "opt/nolva-helper/lib/libnolva_media.so"
                                  << "-rw-r--r--";
        QTest::newRow("another module") << "opt/nolva-helper/lib/libnolva_archive.so"
                                        << "-rw-r--r--";
        // Folders are looked up without a closing slash, and their mode column opens with "d"
        // where a plain file has "-".
        QTest::newRow("a folder") << "opt/nolva-helper/lib"
                                  << "drwxr-xr-x";
    }
    void thePackageCarriesItsDocumentsAndOrdinaryModes()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        // Checked before the mode, because value() answers an absent path with an empty string and
        // the failure would then not say that the file is missing.
        QVERIFY2(_modes.contains(path), qPrintable(path));
        QCOMPARE(_modes.value(path), mode);
        // No shared library anywhere may be executable.
        for (auto it = _modes.constBegin(); it != _modes.constEnd(); ++it)
            if (it.key().endsWith(".so"))
                QVERIFY2(!it.value().contains('x'), qPrintable(it.key() + ' ' + it.value()));
    }

    // Debian's change log opens with this version; the launcher entry
    // starts the installed program.
    void theChangeLogAndTheEntryNameThisRelease()
    {
        const ProcessOutcome log = run("gzip", {"-dc", _unpacked + "/usr/share/doc/nolva-helper/changelog.gz"});
        QVERIFY2(log.ok(), qPrintable(report(log)));
        // The first line of a Debian change log has the form "package (version) distribution;
        // urgency=...". Matching the parentheses and the space after them keeps a longer version
        // that merely begins with this one from passing.
        QVERIFY2(log.stdoutText().startsWith("nolva-helper (" + _version + ") "), qPrintable(log.stdoutText()));
        // The format wants one space before the two dashes and two spaces between the maintainer
        // and the date, so the spaces in this string matter.
        QVERIFY(log.stdoutText().contains("\n -- Nolva <helper@nolva.ru>  "));
        // Compared as a whole line: an Exec line with further arguments or another path does not
        // match.
        QVERIFY(QString::fromUtf8(readAll(_unpacked + "/usr/share/applications/nolva-helper.desktop"))
                    .split('\n')
                    .contains("Exec=/opt/nolva-helper/bin/nolva-helper"));
    }

    // Programs and modules keep no symbol table and no debugging data.
    void theProgramsAreStripped_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path :
             {"bin/nolva-helper", "bin/nolva-swap", "lib/libnolva_media.so", "lib/libnolva_archive.so"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }
    void theProgramsAreStripped()
    {
        QFETCH(QString, path);
        // -W keeps each section on a single line, which the pattern below relies on.
        const ProcessOutcome sections = run("readelf", {"-SW", _unpacked + "/opt/nolva-helper/" + path});
        QVERIFY2(sections.ok(), qPrintable(report(sections)));
        // Matches a section name right after its number, as in "[30] .symtab ". The .dynsym
        // section does not match and may stay: the dynamic linker needs it, and stripping leaves
        // it in place.
        static const QRegularExpression kept(QStringLiteral(R"(\] \.(symtab|debug_\w+) )"));
        const QRegularExpressionMatch found = kept.match(sections.stdoutText());
        QVERIFY2(!found.hasMatch(), qPrintable(found.captured(0)));
    }

    // lintian finds nothing wrong but the bundle's place under /opt and the
    // libraries the LiveKit client library brings inside itself.
    void lintianFindsOnlyTheExpectedNotes()
    {
        // Skipped here and not in initTestCase(), so that a machine without lintian still runs the
        // other tests.
        if (QStandardPaths::findExecutable("lintian").isEmpty())
            QSKIP("lintian is not installed");
        // A limit of 0 makes lintian print every occurrence of a tag instead of cutting off
        // repeated ones, so an unexpected one cannot hide behind the expected. The exit code is
        // not compared, because lintian also uses it to report tags, and the expected ones may be
        // among them.
        const ProcessOutcome checked
            = run("lintian", {"--tag-display-limit", "0", _deb}, ChildProcess::ownEnvironment(), 600s);
        QVERIFY2(checked.kind != ProcessOutcome::TimedOut, qPrintable(report(checked)));
        // "E: nolva-helper: dir-or-file-in-opt [opt/nolva-helper/bin/]" gives E, the tag's name
        // and the bracketed place. Only errors and warnings match; lines of other levels are
        // passed over.
        static const QRegularExpression tag(QStringLiteral(R"(^([EW]): nolva-helper: ([\w-]+) ?(.*)$)"));
        QStringList unexpected;
        for (const QString &line : checked.stdoutText().split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = tag.match(line);
            if (!m.hasMatch())
                continue;
            const QString name = m.captured(2);
            // Both the tag and its place must fit. The same tag for a path outside the bundle's
            // folder, or for another library, counts as unexpected.
            const bool expected = (name == "dir-or-file-in-opt" && m.captured(3).startsWith("[opt/nolva-helper/"))
                || (name == "embedded-library"
                    && m.captured(3).endsWith("[opt/nolva-helper/livekit/lib/liblivekit_ffi.so]"));
            if (!expected)
                unexpected << line;
        }
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join('\n')));
    }

    // The bundle names no place of its own in a launcher entry; its program
    // writes one at its first start, for where it was unpacked.
    void theBundleWritesItsEntryForItsOwnPlace()
    {
        const ProcessOutcome names = run("tar", {"-tzf", _archive});
        QVERIFY2(names.ok(), qPrintable(report(names)));
        // The line break in the needle pins the end of the name, so a longer path that starts the
        // same way does not count.
        QVERIFY(names.stdoutText().contains("nolva-helper/bin/nolva-helper\n"));
        QVERIFY2(!names.stdoutText().contains(".desktop"), qPrintable(names.stdoutText()));

        const QString place = _root.filePath("home/.local/opt");
        QVERIFY(QDir().mkpath(place));
        const ProcessOutcome unpacked = run("tar", {"-xzf", _archive, "-C", place});
        QVERIFY2(unpacked.ok(), qPrintable(report(unpacked)));
        const QString home = _root.filePath("home");
        QDir().mkpath(home + "/runtime");
        // The runtime folder must belong to the user alone (mode 0700), as the XDG rules ask and
        // Qt checks.
        QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // "data" sets XDG_DATA_HOME to home/data, which is why the entry is awaited under
        // home/data/applications. The test's user keeps their own launcher entries untouched.
        for (const char *sub : {"config", "data", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(sub).toUpper()), home + "/" + sub);
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
        env.insert("NOLVA_INSTANCE_DIR", home + "/runtime");
        env.insert("NOLVA_SETTINGS_FILE", home + "/config/settings.json");
        // A new identifier for each run, so that two runs never share a name.
        env.insert("NOLVA_KEYCHAIN_SERVICE", "nolva-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
        env.insert("NOLVA_FAILURE_BOX_AUTOCLOSE", "1");
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(place + "/nolva-helper/bin/nolva-helper", {});
        const QString entry = home + "/data/applications/nolva-helper.desktop";
        // Ends on the entry or on the program's end, whichever comes first, so a program that
        // fails at its start does not cost the full minute. The entry's content is judged further
        // down.
        QVERIFY(spinUntil([&] { return QFileInfo::exists(entry) || program.state() == QProcess::NotRunning; }, 60000));
        ::kill(pid_t(program.processId()), SIGTERM);
        // The entry is read only after the program has ended, so it cannot be caught half written.
        QVERIFY(spinUntil([&program] { return program.state() == QProcess::NotRunning; }, 30000));
        const QString text = QString::fromUtf8(readAll(entry));
        QStringList exec = text.split('\n').filter(QRegularExpression("^Exec="));
        QCOMPARE(exec.size(), 1);
        QVERIFY2(exec.first().contains('"' + place + "/nolva-helper"), qPrintable(text));
        // The quotation mark in the needle matters: the right path also contains
        // "/opt/nolva-helper", since the bundle was unpacked under home/.local/opt. Only a path
        // that begins at /opt is refused.
        QVERIFY2(!exec.first().contains("\"/opt/nolva-helper"), qPrintable(text));
    }

    // The README's one apt line for the bundle names every package the
    // plain release's package depends on (scripts/release; a sanitizer
    // build links more).
    void theReadmeNamesWhatTheBundleNeeds()
    {
        const QString release = QStringLiteral(NOLVA_SOURCE_DIR "/build-release/release");
        const QJsonObject feed = QJsonDocument::fromJson(readAll(release + "/linux.json")).object();
        const QString deb = release + "/" + feed.value("installer_url").toString();
        // The empty name is tested on its own, because the path would then be the release folder
        // itself, which can exist.
        if (feed.value("installer_url").toString().isEmpty() || !QFileInfo::exists(deb))
            QSKIP("no plain release in build-release/release (scripts/release)");
        const ProcessOutcome depends = run("dpkg-deb", {"-f", deb, "Depends"});
        QVERIFY2(depends.ok(), qPrintable(report(depends)));
        const QString readme = QString::fromUtf8(readAll(QStringLiteral(NOLVA_SOURCE_DIR "/README.md")));
        // Follows the list over lines that end in a backslash. "libfoo \" with "libbar" on the
        // next line is captured as one text, and the split below on blanks and backslashes yields
        // the two names.
        static const QRegularExpression line(QStringLiteral(R"(sudo apt install ((?:[a-z0-9.+-]+ ?(?:\\\n\s*)?)+))"));
        QStringList named;
        for (const QRegularExpressionMatch &m : line.globalMatch(readme))
            named << m.captured(1).split(QRegularExpression(R"([\s\\]+)"), Qt::SkipEmptyParts);
        QStringList missing;
        // Each dependency is cut down to the bare name of its first alternative: "libfoo (>= 1.2)
        // | libbar" becomes "libfoo".
        for (QString package : depends.stdoutText().split(',')) {
            package = package.section('|', 0, 0).section('(', 0, 0).trimmed();
            // Names ending in "-abi" need not be in the README.
            if (!package.isEmpty() && !package.endsWith("-abi") && !named.contains(package))
                missing << package;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(' ')));
    }

    // A key file that gpg cannot import: the release says gpg's own words.
    void aKeyThatDoesNotImportShowsGpgsWords()
    {
        const QString key = _root.filePath("not-a-key.gpg");
        QFile file(key);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no key here\n");
        // Closed before the script starts, so the text is on disk when gpg reads it.
        file.close();
        QProcessEnvironment env = ChildProcess::ownEnvironment();
        env.insert("NOLVA_RELEASE_KEY", key);
        const ProcessOutcome refused
            = run(script(), {"--from", NOLVA_BUILD_DIR, "--out", _root.filePath("refused"), "--fast", "--no-deb"}, env);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.stderrText().contains("gpg: "), qPrintable(report(refused)));
        QVERIFY2(refused.stderrText().contains("could not be imported"), qPrintable(report(refused)));
        // A refused release must leave no feed behind, as the feed is what names the files to
        // fetch.
        QVERIFY(!QFileInfo::exists(_root.filePath("refused/linux.json")));
    }
};

QTEST_GUILESS_MAIN(TestReleasePackage)
#include "tst_release_package.moc"
