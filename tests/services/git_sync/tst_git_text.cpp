// What the synchronisation reads from git's output and from repository
// URLs, and the checks of URLs and branch names that come from outside.
#include "services/git_sync/git_listings.h"
#include "services/git_sync/git_sync.h"
#include "services/git_sync/sync_outcome.h"

#include <QTest>

class TestGitText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classifiers_data();
    void classifiers();
    void refusedHosts_data();
    void refusedHosts();
    void firstLine_data();
    void firstLine();
    void blockedFiles_data();
    void blockedFiles();
    void publicUrl_data();
    void publicUrl();
    void sameRepo_data();
    void sameRepo();
    void tokenPage_data();
    void tokenPage();
    void checkedUrl_data();
    void checkedUrl();
    void branchShape_data();
    void branchShape();
    void defaultBranch_data();
    void defaultBranch();
    void unquote_data();
    void unquote();
    void statusListing();
    void ownedAndShared();
    void productFiles_data();
    void productFiles();
    void accessText();
    void summary();
};

void TestGitText::classifiers_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("diverged");

    QTest::newRow("auth failed") << "remote: HTTP Basic: Access denied\nfatal: Authentication failed for 'x'" << true
                                 << false << false;
    QTest::newRow("no user") << "fatal: could not read Username for 'https://h': terminal prompts disabled" << true
                             << false << false;
    QTest::newRow("403") << "fatal: unable to access 'http://h/': The requested URL returned error: 403" << true
                         << false << false;
    QTest::newRow("rejected") << " ! [rejected]        HEAD -> main (fetch first)\nerror: failed to push" << false
                              << true << false;
    QTest::newRow("non-fast-forward") << "hint: Updates were rejected because ... non-fast-forward" << false << true
                                      << true;
    QTest::newRow("behind") << "the tip of your current branch is behind its remote counterpart" << false << true
                            << false;
    QTest::newRow("ff only") << "fatal: Not possible to fast-forward, aborting." << false << false << true;
    QTest::newRow("divergent") << "hint: You have divergent branches and need to specify how to reconcile them."
                               << false << false << true;
    QTest::newRow("case as written") << "NON-FAST-FORWARD" << false << false << false;
    QTest::newRow("plain") << "Already up to date." << false << false << false;
}

void TestGitText::classifiers()
{
    QFETCH(QString, output);
    QFETCH(bool, auth);
    QFETCH(bool, rejected);
    QFETCH(bool, diverged);
    QCOMPARE(GitSync::gitAuthFailed(output), auth);
    QCOMPARE(GitSync::pushRejected(output), rejected);
    QCOMPARE(GitSync::divergedBranches(output), diverged);
}

void TestGitText::refusedHosts_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("submodule without a login")
        << "Fetching submodule lib\nfatal: could not read Username for 'https://git.other.example': terminal prompts "
           "disabled\nErrors during submodule fetch:\n\tlib"
        << QStringList{"https://git.other.example"};
    QTest::newRow("refused, with port and login")
        << "remote: HTTP Basic: Access denied\nfatal: Authentication failed for 'http://me@127.0.0.2:8123/git/lib.git/'"
        << QStringList{"http://127.0.0.2:8123"};
    QTest::newRow("403, two hosts, each once")
        << "fatal: unable to access 'https://a.example/r.git/': The requested URL returned error: 403\n"
           "fatal: unable to access 'https://b.example/s.git/': The requested URL returned error: 403\n"
           "fatal: unable to access 'https://a.example/t.git/': The requested URL returned error: 403"
        << QStringList{"https://a.example", "https://b.example"};
    QTest::newRow("a URL on a line that is no refusal")
        << "Cloning into 'https://x.example/r'...\nfatal: Authentication failed" << QStringList{};
}

void TestGitText::refusedHosts()
{
    QFETCH(QString, output);
    QFETCH(QStringList, hosts);
    QCOMPARE(GitSync::refusedHosts(output), hosts);
}

void TestGitText::firstLine_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");

    const QString long250 = QString(250, QLatin1Char('x'));
    QTest::newRow("long line") << long250 << QString(200, QLatin1Char('x')) + QStringLiteral("…");
    QTest::newRow("hints only") << "hint: a\nTo https://h/r.git\n  hint: b\n"
                                << "git push не прошёл";
    QTest::newRow("skips remote and blanks") << "\n\nremote: x\n  error: failed to push  \nmore"
                                             << "error: failed to push";
    QTest::newRow("no login in it") << "fatal: unable to access 'https://me:secret@h/r.git/'"
                                    << "fatal: unable to access 'https://h/r.git/'";
    QTest::newRow("empty") << ""
                           << "git push не прошёл";
}

void TestGitText::firstLine()
{
    QFETCH(QString, output);
    QFETCH(QString, line);
    QCOMPARE(GitSync::firstGitLine(output), line);
}

void TestGitText::blockedFiles_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("two paths then Please")
        << "error: The following untracked working tree files would be overwritten by merge:\n\ta.txt\n\tdir/b.txt\n"
           "Please move or remove them before you merge.\nAborting"
        << QStringList{"a.txt", "dir/b.txt"};
    QTest::newRow("no phrase") << "error: something else\n\ta.txt" << QStringList{};
    QTest::newRow("second header reopens")
        << "error: Your local changes to the following files would be overwritten by checkout:\n\tx\nerror: The "
           "following untracked working tree files would be overwritten by checkout:\n\ty\n\tz\nAborting"
        << QStringList{"y", "z"};
    QTest::newRow("ends at blank") << "would be overwritten by merge:\n\tq\n\n\tr" << QStringList{"q"};
    QTest::newRow("ends at hint") << "would be overwritten by merge:\n\tq\nhint: x\n\tr" << QStringList{"q"};
}

void TestGitText::blockedFiles()
{
    QFETCH(QString, output);
    QFETCH(QStringList, paths);
    QCOMPARE(GitSync::blockedByLocalFiles(output), paths);
}

void TestGitText::publicUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("login and token") << " https://me%40x.org:tok123@git.example.com/p/r.git "
                                     << "https://git.example.com/p/r.git";
    QTest::newRow("plain") << "https://git.example.com/p/r.git"
                           << "https://git.example.com/p/r.git";
    QTest::newRow("not a url") << "  some text  "
                               << "some text";
    QTest::newRow("shorthand") << "git@host:p/r.git"
                               << "git@host:p/r.git";
}

void TestGitText::publicUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(GitSync::publicGitUrl(url), shown);
}

void TestGitText::sameRepo_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    const QString id = QStringLiteral("0123abcd-0123-4567-89ab-0123456789ab");
    QTest::newRow("host case") << "https://Git.Example.com/p/r"
                               << "https://git.example.com/p/r" << true;
    QTest::newRow("scheme") << "http://h/p/r"
                            << "https://h/p/r" << true;
    QTest::newRow(".git and slashes") << "https://h/p/r.git/"
                                      << "https://h/p/r//" << true;
    QTest::newRow("user info") << "https://u:t@h/p/r.git"
                               << "https://h/p/r" << true;
    QTest::newRow("same id other hosts") << "https://a.example/git/" + id << "https://b.example/x/git/" + id + ".git"
                                         << true;
    QTest::newRow("other port") << "https://h:8443/p/r"
                                << "https://h:9443/p/r" << false;
    QTest::newRow("explicit port") << "https://h:443/p/r"
                                   << "https://h/p/r" << false;
    QTest::newRow("other path") << "https://h/p/r"
                                << "https://h/p/s" << false;
}

void TestGitText::sameRepo()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(GitSync::sameGitRepo(a, b), same);
}

void TestGitText::tokenPage_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("page");
    QTest::newRow("github") << "https://github.com/o/r.git"
                            << "https://github.com/settings/tokens";
    QTest::newRow("gitlab") << "https://gitlab.example.com/o/r.git"
                            << "https://gitlab.example.com/-/user_settings/personal_access_tokens";
    QTest::newRow("gitea with port") << "https://code.example:3000/o/r.git"
                                     << "https://code.example:3000/user/settings/applications";
    QTest::newRow("shorthand") << "git@code.example:o/r.git"
                               << "https://code.example/user/settings/applications";
}

void TestGitText::tokenPage()
{
    QFETCH(QString, url);
    QFETCH(QString, page);
    QCOMPARE(GitSync::tokenPageFor(url), page);
}

void TestGitText::checkedUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("accepted"); // empty: refused

    QTest::newRow("https") << "https://git.example.com/p/r.git"
                           << "https://git.example.com/p/r.git";
    QTest::newRow("https user info dropped") << "https://u:tok@git.example.com/p/r.git"
                                             << "https://git.example.com/p/r.git";
    QTest::newRow("ssh") << "ssh://git@git.example.com:2222/p/r.git"
                         << "ssh://git@git.example.com:2222/p/r.git";
    QTest::newRow("shorthand") << "git@git.example.com:p/r.git"
                               << "git@git.example.com:p/r.git";
    QTest::newRow("http loopback") << "http://127.0.0.1:8080/git/r.git"
                                   << "http://127.0.0.1:8080/git/r.git";
    QTest::newRow("http localhost") << "http://localhost/r.git"
                                    << "http://localhost/r.git";
    QTest::newRow("http elsewhere") << "http://git.example.com/r.git"
                                    << "";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("local path") << "/home/u/repo"
                                << "";
    QTest::newRow("relative path") << "../repo"
                                   << "";
    QTest::newRow("ext transport") << "ext::sh -c touch% /tmp/pwned"
                                   << "";
    QTest::newRow("leading dash") << "--upload-pack=touch /tmp/x"
                                  << "";
    QTest::newRow("dash host") << "ssh://-oProxyCommand=x/r"
                               << "";
    QTest::newRow("dash user shorthand") << "-oProxyCommand=x@h:r"
                                         << "";
    QTest::newRow("line break") << "https://h/r.git\n--upload-pack=x"
                                << "";
    QTest::newRow("control char") << QStringLiteral("https://h/r") + QChar(7) << "";
    QTest::newRow("git protocol") << "git://h/r.git"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestGitText::checkedUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, accepted);
    try {
        const QString result = GitSync::checkedRepoUrl(url);
        QVERIFY2(!accepted.isEmpty(), qPrintable(QStringLiteral("accepted: ") + result));
        QCOMPARE(result, accepted);
    } catch (const GitSyncException &error) {
        QVERIFY2(accepted.isEmpty(), qPrintable(error.message()));
        QCOMPARE(error.message(), QStringLiteral("Платформа прислала недопустимый адрес репозитория"));
    }
}

void TestGitText::branchShape_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<bool>("plain");
    QTest::newRow("simple") << "feature/x" << true;
    QTest::newRow("cyrillic") << "задача-1" << true;
    QTest::newRow("leading dash") << "-f" << false;
    QTest::newRow("line break") << "a\nb" << false;
    QTest::newRow("reflog syntax") << "@{-1}" << false;
    QTest::newRow("empty") << "" << false;
}

void TestGitText::branchShape()
{
    QFETCH(QString, branch);
    QFETCH(bool, plain);
    QCOMPARE(GitSync::plainBranchShape(branch), plain);
    QVERIFY(GitSync::badBranchMessage(branch).startsWith(QStringLiteral("Недопустимое имя ветки: ")));
}

void TestGitText::defaultBranch_data()
{
    QTest::addColumn<QString>("branches");
    QTest::addColumn<QString>("branch");
    QTest::newRow("main") << "  origin/HEAD -> origin/main\n  origin/main\n"
                          << "main";
    QTest::newRow("master") << "  origin/master\n  origin/dev\n"
                            << "master";
    QTest::newRow("local") << "  origin/local\n"
                           << "local";
    QTest::newRow("whole names") << "  origin/maintenance\n  origin/mastery\n  origin/localized\n"
                                 << "main";
    QTest::newRow("main over master") << "  origin/master\n  origin/main\n"
                                      << "main";
    QTest::newRow("none") << ""
                          << "main";
}

void TestGitText::defaultBranch()
{
    QFETCH(QString, branches);
    QFETCH(QString, branch);
    QCOMPARE(git_listings::defaultBranchIn(branches), branch);
}

void TestGitText::unquote_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "a b.txt"
                           << "a b.txt";
    QTest::newRow("octal cyrillic") << "\"\\320\\264\\320\\276\\320\\272.md\""
                                    << "док.md";
    QTest::newRow("line break and quote") << "\"a\\nb\\\"c\""
                                          << "a\nb\"c";
    QTest::newRow("backslash and tab") << "\"x\\\\y\\tz\""
                                       << "x\\y\tz";
}

void TestGitText::unquote()
{
    QFETCH(QString, printed);
    QFETCH(QString, path);
    QCOMPARE(git_listings::unquotePath(printed), path);
}

void TestGitText::statusListing()
{
    const QByteArray listing = QByteArray(" M a\nb.txt") + '\0' + "?? -x" + '\0' + "R  new" + '\0' + "old" + '\0'
        + "D  .nolva/express/PLAN.md" + '\0';
    const auto entries = git_listings::parseStatusZ(listing);
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.at(0).path, QStringLiteral("a\nb.txt"));
    QCOMPARE(entries.at(0).code, QStringLiteral(" M"));
    QCOMPARE(entries.at(1).path, QStringLiteral("-x"));
    QCOMPARE(entries.at(2).path, QStringLiteral("new"));
    QCOMPARE(entries.at(2).origPath, QStringLiteral("old"));
    QCOMPARE(entries.at(3).path, QStringLiteral(".nolva/express/PLAN.md"));
    QCOMPARE(git_listings::splitNul(QByteArray("a") + '\0' + '\0' + "b c" + '\0'), (QStringList{"a", "b c"}));
}

void TestGitText::ownedAndShared()
{
    QVERIFY(GitSync::platformOwned(QStringLiteral("docs/a.md")));
    QVERIFY(GitSync::platformOwned(QStringLiteral(" docs\\b.md ")));
    QVERIFY(GitSync::platformOwned(QStringLiteral("roadmap/x")));
    QVERIFY(GitSync::platformOwned(QStringLiteral(".gitignore")));
    QVERIFY(GitSync::platformOwned(QStringLiteral(".mcp.json")));
    QVERIFY(!GitSync::platformOwned(QStringLiteral("docs/express/PLAN.md")));
    QVERIFY(!GitSync::platformOwned(QStringLiteral("docs/express")));
    QVERIFY(!GitSync::platformOwned(QStringLiteral("src/docs/a.md")));

    QVERIFY(GitSync::isSharedDoc(QStringLiteral("/p"), QStringLiteral("/p/docs/a.md")));
    QVERIFY(!GitSync::isSharedDoc(QStringLiteral("/p"), QStringLiteral("/p/docs")));
    QVERIFY(!GitSync::isSharedDoc(QStringLiteral("/p"), QStringLiteral("/p/sub/docs/a.md")));
    QVERIFY(!GitSync::isSharedDoc(QString(), QStringLiteral("/docs/a.md")));

    QVERIFY(GitSync::dependencyPath(QStringLiteral("node_modules/x.js")));
    QVERIFY(GitSync::dependencyPath(QStringLiteral("app/.venv/bin/python")));
    QVERIFY(GitSync::dependencyPath(QStringLiteral("venv/lib")));
    QVERIFY(GitSync::dependencyPath(QStringLiteral("a/__pycache__/m.pyc")));
    QVERIFY(!GitSync::dependencyPath(QStringLiteral("vendor/venv-tools/a.txt")));
    QVERIFY(!GitSync::dependencyPath(QStringLiteral("my_node_modules/x")));
}

void TestGitText::productFiles_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<bool>("product");
    const QStringList materials{"docs/a.md",
                                "docs/site/index.html",
                                "README.md",
                                ".gitignore",
                                "LICENSE",
                                ".nolva/express/PLAN.md",
                                ".github/workflows/x.yml"};
    QTest::newRow("materials only") << materials << QStringList{} << false;
    QTest::newRow("docs component") << materials << QStringList{"./docs/site/"} << true;
    QTest::newRow("other component") << materials << QStringList{"docsite"} << false;
    QTest::newRow("source file") << QStringList{"docs/a.md", "src/main.c"} << QStringList{} << true;
    QTest::newRow("letter case") << QStringList{"Docs/A.MD", "LICENSE.txt", ".DS_Store", "README.MD"} << QStringList{}
                                 << false;
    QTest::newRow("upper-case source") << QStringList{"SRC/Main.C"} << QStringList{} << true;
}

void TestGitText::productFiles()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, components);
    QFETCH(bool, product);
    QCOMPARE(GitSync::hasProductFiles(paths, components), product);
}

void TestGitText::accessText()
{
    const QString url = QStringLiteral("https://code.example/o/r.git");
    const QString fresh = GitSync::externalAccessText(url, QStringLiteral("fatal: x"), false);
    QVERIFY(fresh.startsWith(QStringLiteral("Нет доступа к code.example.\n\nКод этого проекта живёт во внешнем "
                                            "репозитории https://code.example/o/r.git, а не на платформе Nolva")));
    QVERIFY(fresh.contains(QStringLiteral("1. Откройте https://code.example/user/settings/applications (в Gitea")));
    QVERIFY(fresh.endsWith(QStringLiteral("\n\nОтвет git:\nfatal: x")));
    const QString refused = GitSync::externalAccessText(QStringLiteral("https://u:secret@code.example/o/r.git"),
                                                        QStringLiteral("for 'https://u:secret@code.example/'"), true);
    QVERIFY(refused.startsWith(QStringLiteral("Сохранённый доступ к code.example не подошёл.")));
    QVERIFY(!refused.contains(QStringLiteral("secret")));
}

void TestGitText::summary()
{
    SyncOutcome nothing;
    QCOMPARE(nothing.message(), QStringLiteral("всё уже синхронизировано"));

    SyncOutcome fresh;
    fresh.cloned = true;
    fresh.docChanges = {DocChange{}, DocChange{}};
    QCOMPARE(fresh.message(), QStringLiteral("папка проекта склонирована, документы обновлены: 2"));

    SyncOutcome all;
    all.cloned = true;
    all.foldedFrom = QStringLiteral("Docs");
    all.foldedFiles = 3;
    all.pulled = true;
    all.docsError = QStringLiteral("нет связи");
    all.rebased = true;
    all.movedToStore = 2;
    all.platformFiles = 4;
    all.committed = 5;
    all.pushError = QStringLiteral("отказ");
    all.uploaded = 1;
    all.docsUploaded = 2;
    all.uploadErrors = {QStringLiteral("a.pdf: x"), QStringLiteral("b.pdf: y")};
    all.keptLocal = {QStringLiteral("a → a.local"), QStringLiteral("b → b.local")};
    QCOMPARE(all.message(),
             QStringLiteral("папка проекта склонирована, папка Docs приведена к docs: перенесено файлов — 3, свежее из "
                            "репозитория забрано, документы не сверены: нет связи, ваши коммиты перенесены поверх "
                            "свежего, перенесено в служебную папку: 2 файл(ов), файлы платформы обновлены: 4, работа "
                            "закоммичена, но не отправлена: отказ, новых файлов загружено: 1, в docs/ для команды "
                            "загружено: 2, не загружено: a.pdf: x; b.pdf: y, ваша версия сохранена рядом: a → a.local, "
                            "b → b.local"));
    all.pushError.clear();
    QVERIFY(all.message().contains(QStringLiteral("своя работа отправлена в репозиторий: 5 файл(ов)")));
}

QTEST_GUILESS_MAIN(TestGitText)
#include "tst_git_text.moc"
