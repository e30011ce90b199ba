// Epic progress files: the front-matter parser, the status order, the phase
// table, reading through the folder (paths that lead out, FIFOs, links) and
// the cache of the coding service.
#include "core/test_resets.h"
#include "services/coding/epic_progress.h"
#include "services/coding/work_paths.h"
#include "support/manual_clock.h"
#include "support/test_settings.h"

#include "coding_fixture.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

using Tasks = QList<QPair<QString, QString>>;
// Pins the text parser first, through EpicProgress::parse, and then the functions that build on
// it: the ranking of two statuses, the phase chosen from seven inputs, and the file read beneath a
// project folder. The last test joins them through CodingService, whose progressOf and phaseOf
// take an epic record and combine its own counts and status with what the epic's file says. The
// table tests share the Tasks alias as a column type. The file tests build their own temporary
// folders, and the cache test also resets shared state before it creates its service.
Q_DECLARE_METATYPE(Tasks)
Q_DECLARE_METATYPE(EpicPhase)

class TstEpicProgress : public QObject
{
    Q_OBJECT

    static void write(const QString &path, const QByteArray &bytes)
    {
        // Creates the whole chain of parents, so callers can name a deep path such as
        // docs/epics/E1.md in a folder that does not exist yet.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // WriteOnly truncates an existing file, so a second call on the same path replaces the
        // text. The cache test depends on this.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private Q_SLOTS:
    // Points the standard locations at Qt's test directories, which keeps the user's own settings
    // and data out of these tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        // A column type must be a registered metatype. The alias also keeps the comma inside QPair
        // out of the registering macro, which would otherwise see two arguments.
        QTest::addColumn<Tasks>("tasks");

        QTest::newRow("the example")
            << "---\ntitle: Вход по почте\nstatus: inprogress\ntasks:\n  - id: T1\n    status: "
               "done\n  - id: \"T2\"\n---\n"
            << "inprogress" << Tasks{{"T1", "done"}, {"T2", "todo"}};
        QTest::newRow("CRLF") << "---\r\nstatus: done\r\ntasks:\r\n  - id: T1\r\n    status: done\r\n---\r\n"
                              << "done" << Tasks{{"T1", "done"}};
        // Blanks around the opening dashes are tolerated, and the closing fence needs no newline
        // after it.
        QTest::newRow("blanks around the opener") << "  ---  \nstatus: todo\n---"
                                                  << "todo" << Tasks{};
        // The fence has to be the first line. Text before it means there is no front matter at
        // all, so even the later status is not read.
        QTest::newRow("a heading first") << "# Эпик\n---\nstatus: done\n---"
                                         << "" << Tasks{};
        QTest::newRow("empty text") << ""
                                    << "" << Tasks{};
        // Without a closing fence the text is read to its end, and the last line still sets the
        // status of A. The dash may also stand at the margin.
        QTest::newRow("no closing fence") << "---\nstatus: inprogress\ntasks:\n- id: A\n  status: done"
                                          << "inprogress" << Tasks{{"A", "done"}};
        QTest::newRow("nothing read after the fence") << "---\nstatus: todo\n---\nstatus: done\ntasks:\n - id: X"
                                                      << "todo" << Tasks{};
        // T0 comes before the tasks key and is dropped. Its status line is indented, so it does
        // not become the status of the epic either.
        QTest::newRow("tasks before the key are not tasks") << "---\n- id: T0\n  status: done\ntasks:\n- id: T1\n---"
                                                            << "" << Tasks{{"T1", "todo"}};
        // Depth is not tracked: the indented "sub:" leaves the list open, and T2 becomes a task
        // beside T1 rather than a child of it.
        QTest::newRow("nested deeper still tasks") << "---\ntasks:\n  - id: T1\n    sub:\n      - id: T2\n        "
                                                      "status: done\n---"
                                                   << "" << Tasks{{"T1", "todo"}, {"T2", "done"}};
        // An unindented key ends the list for good; the indented T2 line after it does not open it
        // again.
        QTest::newRow("next top-level key closes the list") << "---\ntasks:\n  - id: T1\nnotes: x\n  - id: T2\n---"
                                                            << "" << Tasks{{"T1", "todo"}};
        // An indented status with no task above it belongs to nothing. It is neither kept for T1
        // nor taken as the status of the epic.
        QTest::newRow("status before the task line") << "---\ntasks:\n    status: done\n  - id: T1\n---"
                                                     << "" << Tasks{{"T1", "todo"}};
        QTest::newRow("status on the id line") << "---\ntasks:\n  - id: T1 status: done\n---"
                                               << "" << Tasks{{"T1 status: done", "todo"}};
        // A key at the margin closes the list even when it has no value, so T2 is lost and the
        // epic's status stays empty.
        QTest::newRow("bare status closes the list") << "---\ntasks:\n  - id: T1\nstatus:\n  - id: T2\n---"
                                                     << "" << Tasks{{"T1", "todo"}};
        QTest::newRow("indented bare status skipped") << "---\ntasks:\n  - id: T1\n    status:\n  - id: T2\n---"
                                                      << "" << Tasks{{"T1", "todo"}, {"T2", "todo"}};
        // A tab does not count as indentation for a key. "note" closes the list here, while "sub"
        // behind spaces in an earlier row did not.
        QTest::newRow("tab-indented key closes the list") << "---\ntasks:\n  - id: T1\n\tnote: x\n  - id: T2\n---"
                                                          << "" << Tasks{{"T1", "todo"}};
        // For a task line the tab is accepted, and so is the tab followed by spaces before its
        // status.
        QTest::newRow("tab-indented task line still a task") << "---\ntasks:\n\t- id: T1\n\t  status: done\n---"
                                                             << "" << Tasks{{"T1", "done"}};
        // A repeated id makes no second entry. T1 keeps its first place, ahead of T2, and takes
        // the later status.
        QTest::newRow("same id twice") << "---\ntasks:\n  - id: T1\n    status: done\n  - id: T2\n  - id: T1\n    "
                                          "status: inprogress\n---"
                                       << "" << Tasks{{"T1", "inprogress"}, {"T2", "todo"}};
        QTest::newRow("same id twice, no status after") << "---\ntasks:\n  - id: T1\n    status: done\n  - id: T1\n---"
                                                        << "" << Tasks{{"T1", "todo"}};
        // One quote character is removed from each end, and the two need not match: ""T2"" keeps
        // its inner pair, and "T3' becomes T3.
        QTest::newRow("quotes once at each end")
            << "---\nstatus: 'done'\ntasks:\n  - id: 'T1'\n  - id: \"\"T2\"\"\n  - id: \"T3'\n---"
            << "done" << Tasks{{"T1", "todo"}, {"\"T2\"", "todo"}, {"T3", "todo"}};
        QTest::newRow("status without tasks") << "---\nstatus: done\n---"
                                              << "done" << Tasks{};
        // The status at the margin goes to the epic and closes the list, so the indented "status:
        // x" after it reaches neither T1 nor the epic.
        QTest::newRow("unindented status ends the task") << "---\ntasks:\n  - id: T1\nstatus: done\n    status: x\n---"
                                                         << "done" << Tasks{{"T1", "todo"}};
        QTest::newRow("tasks key with trailing blanks") << "---\ntasks:   \n  - id: T1\n---"
                                                        << "" << Tasks{{"T1", "todo"}};
        // The mark stands before the dashes and has to be skipped, or the first line would not be
        // recognised as the fence.
        QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + "---\nstatus: todo\n---"
                                         << "todo" << Tasks{};
        // A dash line without an id neither closes the list nor ends the current task, so the
        // status below it still goes to T1.
        QTest::newRow("a dash line that is no task skipped")
            << "---\ntasks:\n  - id: T1\n- name: x\n    status: done\n---"
            << "" << Tasks{{"T1", "done"}};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, status);
        QFETCH(Tasks, tasks);
        const EpicProgress p = EpicProgress::parse(text);
        QCOMPARE(p.status, status);
        QCOMPARE(p.tasks, tasks);
    }

    void counts()
    {
        // The match with "done" is case-sensitive: of done, Done and done, two count, while all
        // three are in the total.
        const EpicProgress p = EpicProgress::parse("---\nstatus: inprogress\ntasks:\n - id: A\n   status: done\n - id: "
                                                   "B\n   status: Done\n - id: C\n   status: done\n---");
        QCOMPARE(p.total(), 3);
        QCOMPARE(p.done(), 2);
        QVERIFY(p.fromFile());
        QVERIFY(!EpicProgress().fromFile());
    }

    // A line of a megabyte is read in linear time (no backtracking).
    void longLines()
    {
        // 1 << 20 is 1,048,576 blanks. They go after the id, before the status value and after it,
        // the places where a pattern with adjoining blank runs would retry most.
        const QString blanks(1 << 20, QLatin1Char(' '));
        QElapsedTimer t;
        t.start();
        const EpicProgress p = EpicProgress::parse("---\ntasks:\n  - id: T1" + blanks + "\n    status:" + blanks + "x"
                                                   + blanks + "\n---");
        // The blanks are trimmed from both values, leaving exactly T1 and x. The extra parentheses
        // keep the commas of the braces from splitting the macro's arguments.
        QCOMPARE(p.tasks, (Tasks{{"T1", "x"}}));
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    }

    void furtherStatus_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("further");
        QTest::newRow("done todo") << "done"
                                   << "todo"
                                   << "done";
        QTest::newRow("todo done") << "todo"
                                   << "done"
                                   << "done";
        QTest::newRow("empty todo") << ""
                                    << "todo"
                                    << "todo";
        QTest::newRow("todo empty") << "todo"
                                    << ""
                                    << "todo";
        // When neither status is known to the order, the first argument is returned unchanged.
        QTest::newRow("two unranked") << "blocked"
                                      << "later"
                                      << "blocked";
        QTest::newRow("tie") << "inprogress"
                             << "inprogress"
                             << "inprogress";
        QTest::newRow("inprogress todo") << "inprogress"
                                         << "todo"
                                         << "inprogress";
        QTest::newRow("todo inprogress") << "todo"
                                         << "inprogress"
                                         << "inprogress";
    }
    void furtherStatus()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, further);
        // The leading :: is required, because inside the class the name furtherStatus finds this
        // slot and hides the free function.
        QCOMPARE(::furtherStatus(a, b), further);
    }

    void phases_data()
    {
        QTest::addColumn<bool>("allDone");
        QTest::addColumn<bool>("hasChat");
        QTest::addColumn<QJsonObject>("review");
        QTest::addColumn<bool>("reviewing");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("working");
        QTest::addColumn<EpicPhase>("phase");
        const QJsonObject none;
        // The review id is a number while the mark column is text, so the rows with mark "7" also
        // check that the two are matched across types.
        const QJsonObject rework{{"verdict", "rework"}, {"id", 7}};
        const QJsonObject accepted{{"verdict", "accepted"}};

        QTest::newRow("nothing") << false << false << none << false << ""
                                 << "" << false << EpicPhase::notStarted;
        // Every other claim is raised here too: all done, a rework without a mark, and working.
        // The running review still decides the phase.
        QTest::newRow("reviewing wins") << true << true << rework << true << ""
                                        << "done" << true << EpicPhase::reviewing;
        QTest::newRow("working") << false << true << rework << false << "7"
                                 << "" << true << EpicPhase::working;
        QTest::newRow("rework not given") << true << true << rework << false << ""
                                          << "done" << false << EpicPhase::reworkNeeded;
        // The mark "6" belongs to another review than 7, so it counts as rework not yet given, the
        // same as an empty mark.
        QTest::newRow("rework for an older review") << true << true << rework << false << "6"
                                                    << "" << false << EpicPhase::reworkNeeded;
        // Mark 7 equals review 7 and nobody is working, so the rework has been handed over and has
        // ended. The epic waits for review although allDone is false.
        QTest::newRow("rework given") << false << true << rework << false << "7"
                                      << "" << false << EpicPhase::readyForReview;
        QTest::newRow("all done") << true << false << none << false << ""
                                  << "" << false << EpicPhase::readyForReview;
        // The file's status alone is enough here, without finished tasks or a chat.
        QTest::newRow("status done") << false << false << accepted << false << ""
                                     << "done" << false << EpicPhase::readyForReview;
        QTest::newRow("has a chat") << false << true << none << false << ""
                                    << "todo" << false << EpicPhase::inProgress;
        QTest::newRow("in progress") << false << false << none << false << ""
                                     << "inprogress" << false << EpicPhase::inProgress;
    }
    void phases()
    {
        QFETCH(bool, allDone);
        QFETCH(bool, hasChat);
        QFETCH(QJsonObject, review);
        QFETCH(bool, reviewing);
        QFETCH(QString, mark);
        QFETCH(QString, status);
        QFETCH(bool, working);
        QFETCH(EpicPhase, phase);
        // The table has no way to hold "no review", so an empty object stands for it and is turned
        // into nullopt here.
        const std::optional<QJsonObject> r = review.isEmpty() ? std::nullopt : std::optional<QJsonObject>(review);
        // Comparing names rather than enum values lets a failed row print readable text.
        QCOMPARE(epicPhaseName(epicPhase(allDone, hasChat, r, reviewing, mark, status, working)), epicPhaseName(phase));
    }

    // Only a regular file inside the folder is read.
    void readingThroughTheFolder()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/work";
        QTemporaryDir outside;
        write(folder + "/docs/epics/E1.md", "---\nstatus: done\n---\n");
        write(outside.path() + "/E2.md", "---\nstatus: done\n---\n");
        QCOMPARE(EpicProgress::read(folder, "docs/epics/E1.md").status, QString("done"));
        // The path is matched by where it leads, not by its spelling: "./" and the doubled slash
        // make no difference.
        QCOMPARE(EpicProgress::read(folder, "./docs//epics/E1.md").status, QString("done"));
        QCOMPARE(EpicProgress::read(folder, "").status, QString());
        QCOMPARE(EpicProgress::read("", "docs/epics/E1.md").status, QString());
        QCOMPARE(EpicProgress::read(folder, "missing.md").status, QString());
        // A directory inside the folder gives the empty progress, just as a path that does not
        // exist does.
        QCOMPARE(EpicProgress::read(folder, "docs").status, QString());
        // Out of the folder: "..", absolute, a link leading out.
        QCOMPARE(EpicProgress::read(folder, "../outside/E2.md").status, QString());
        QCOMPARE(EpicProgress::read(folder, outside.path() + "/E2.md").status, QString());
        QVERIFY(QFile::link(outside.path(), folder + "/out"));
        // The text of this path stays inside the folder, so comparing strings is not enough. The
        // link has to be resolved before the decision.
        QCOMPARE(EpicProgress::read(folder, "out/E2.md").status, QString());
        QVERIFY(QFile::link(outside.path() + "/E2.md", folder + "/link.md"));
        QCOMPARE(EpicProgress::read(folder, "link.md").status, QString());
        // A link inside the folder is followed.
        QVERIFY(QFile::link(folder + "/docs/epics/E1.md", folder + "/inner.md"));
        QCOMPARE(EpicProgress::read(folder, "inner.md").status, QString("done"));
        // A FIFO is never opened (that would block the window).
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/fifo.md").constData(), 0600), 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(EpicProgress::read(folder, "fifo.md").status, QString());
        // Opening a FIFO for reading waits for a writer, and there is none here. A regression
        // would hang at the read above rather than fail this limit.
        QVERIFY(t.elapsed() < 1000);
        // Not UTF-8: the empty progress.
        write(folder + "/latin.md", "---\nstatus: d\xf6ne\n---\n");
        // The byte f6 followed by "ne" is not valid UTF-8. The value is not repaired with
        // replacement characters; the status comes out empty.
        QCOMPARE(EpicProgress::read(folder, "latin.md").status, QString());
        // Only the front matter is read.
        QByteArray big = "---\nstatus: inprogress\n---\n";
        // Four MiB of filler and then two invalid bytes follow the closing fence. The status is
        // still found, so neither the size nor the bad tail of the body spoils the read.
        big += QByteArray(4 << 20, 'x');
        big += "\xff\xfe";
        write(folder + "/big.md", big);
        QCOMPARE(EpicProgress::read(folder, "big.md").status, QString("inprogress"));
    }

    void insidePaths()
    {
        QTemporaryDir tmp;
        // The canonical path is needed because the temporary directory may itself be reached
        // through a link, and the next line compares the full result.
        const QString folder = QFileInfo(tmp.path()).canonicalFilePath();
        QCOMPARE(WorkPaths::inside(folder, "a/b.json"), std::optional<QString>(folder + "/a/b.json"));
        // It starts inside, but one step down and two steps up end above the folder.
        QVERIFY(!WorkPaths::inside(folder, "a/../../b.json"));
        QVERIFY(!WorkPaths::inside(folder, "/etc/passwd"));
        QVERIFY(!WorkPaths::inside(folder, "~/x"));
        // The folder itself does not count as a path inside it.
        QVERIFY(!WorkPaths::inside(folder, "."));
        QVERIFY(!WorkPaths::inside(folder, ""));
        QVERIFY(!WorkPaths::inside("", "a"));
        QVERIFY(QFile::link("/tmp", folder + "/tmp-link"));
        // Neither x nor y.json has to exist for the refusal: the link earlier in the path decides.
        QVERIFY(!WorkPaths::inside(folder, "tmp-link/x/y.json"));
        QVERIFY(QFile::link(folder + "/nowhere", folder + "/dangling"));
        // The link's target would lie inside the folder, but it does not exist, so where the path
        // leads cannot be settled and it is refused.
        QVERIFY(!WorkPaths::inside(folder, "dangling/y.json"));
        const auto ok = WorkPaths::inside(folder, "deep/er/result.json");
        QVERIFY(ok);
        // inside() accepts a path whose directories do not exist yet and creates none that this
        // test relies on; makeParents then creates deep and deep/er.
        QVERIFY(WorkPaths::makeParents(folder, *ok));
        QVERIFY(QFileInfo(folder + "/deep/er").isDir());
    }

    // progressOf reads a file again only when its time changes.
    void progressCache()
    {
        ManualClock clock;
        TestResets::resetAll();
        TempSettings settings;
        QTemporaryDir tmp;
        ProjectPaths::setSupportForTests(tmp.path() + "/support");
        const QString folder = bindFolder(tmp, "p1");
        CodingService *svc = CodingService::of(testProject());
        // The record claims 1 of 5 tasks, while the files below hold other numbers, so the
        // assertions can tell which source was used.
        const QJsonObject epic{{"id", "E1"}, {"path", "epics/E1.md"}, {"tasks_done", 1}, {"tasks_total", 5}};
        write(folder + "/epics/E1.md",
              "---\nstatus: inprogress\ntasks:\n - id: A\n   status: done\n - id: B\n   "
              "status: todo\n - id: C\n---\n");
        QCOMPARE(svc->progressOf(epic).done(), 1);
        QCOMPARE(svc->phaseOf(epic), EpicPhase::inProgress);
        // The same modification time: the cached progress, though the text changed.
        const QDateTime stamp = QFileInfo(folder + "/epics/E1.md").lastModified();
        // Rewriting moves the modification time, so the block below sets the old stamp back to
        // make the change invisible by time.
        write(folder + "/epics/E1.md", "---\nstatus: done\n---\n");
        {
            QFile f(folder + "/epics/E1.md");
            // ReadWrite opens without truncating. WriteOnly would empty the file just written, and
            // setFileTime needs an open file.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        // The new text has no tasks, so a fresh read would give 0. The answer 1 can come from the
        // cached progress or the record, and the status checked next shows the switch.
        QCOMPARE(svc->progressOf(epic).done(), 1);
        {
            QFile f(folder + "/epics/E1.md");
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Five seconds is more than the resolution of coarse file systems, so the stamp surely
            // differs from the cached one.
            QVERIFY(f.setFileTime(stamp.addSecs(5), QFileDevice::FileModificationTime));
        }
        QCOMPARE(svc->progressOf(epic).status, QString("done"));
        QCOMPARE(svc->phaseOf(epic), EpicPhase::readyForReview);
        // All tasks done by the file while the service still counts fewer.
        write(folder + "/epics/E1.md", "---\nstatus: inprogress\ntasks:\n - id: A\n   status: done\n---\n");
        {
            QFile f(folder + "/epics/E1.md");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp.addSecs(9), QFileDevice::FileModificationTime));
        }
        // The file lists one task and it is done, 1 of 1, which outweighs both its own inprogress
        // status and the record's 1 of 5.
        QCOMPARE(svc->phaseOf(epic), EpicPhase::readyForReview);
        // A status without tasks never makes an epic all done; the service's
        // counts stand when the file says nothing.
        QCOMPARE(svc->phaseOf(QJsonObject{{"id", "E2"}, {"tasks_done", 3}, {"tasks_total", 3}}),
                 EpicPhase::readyForReview);
        // Zero of zero is not taken as all done; otherwise an epic without tasks would be ready at
        // once.
        QCOMPARE(svc->phaseOf(QJsonObject{{"id", "E3"}, {"tasks_done", 0}, {"tasks_total", 0}}), EpicPhase::notStarted);
        // The path leads out of the folder, so the file contributes nothing and the status in the
        // record decides.
        QCOMPARE(svc->phaseOf(QJsonObject{{"id", "E4"}, {"path", "../x.md"}, {"status", "inprogress"}}),
                 EpicPhase::inProgress);
        CodingService::resetForTests();
    }
};

// No window is needed, so a core application runs the tests. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstEpicProgress)
#include "tst_epic_progress.moc"
