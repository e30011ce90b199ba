// The repository panel offscreen, built as the files tab builds it (the
// project and a synchronisation action), against the loopback stand-in of
// the service and, for the folder's git, real clones of a bare repository
// behind the smart-HTTP git host.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/app_settings.h"
#include "core/child_process.h"
#include "services/agents/agent_processes.h"
#include "services/express_build/express_actions.h"
#include "services/repository/merge_request_state.h"
#include "services/repository/repo_panel_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/sync_stand.h"
#include "ui/common/error_notice.h"
#include "ui/common/snack_bar.h"
#include "ui/repository/merge_request_dialog.h"
#include "ui/repository/repo_panel.h"

#include <memory>

using namespace git_fixture;

namespace {

const QString base = QStringLiteral("/api/projects/p1");

QString labelText(QWidget *in, const QString &name)
{
    auto *label = in->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

QPushButton *button(QWidget *in, const QString &name)
{
    return in->findChild<QPushButton *>(name);
}

bool shown(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

QJsonObject flowOf(int toDev, int toProd, bool canMove = true)
{
    QJsonArray dev, prod;
    for (int i = 0; i < toDev; ++i)
        dev.append(QJsonObject{{"message", QStringLiteral("dev %1").arg(i)}});
    for (int i = 0; i < toProd; ++i)
        prod.append(QJsonObject{{"message", QStringLiteral("prod %1").arg(i)}});
    return QJsonObject{{"to_dev", dev}, {"to_prod", prod}, {"can_move", canMove}};
}

} // namespace

class TestRepoPanel : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<SyncStand> _stand;
    int _syncs = 0;

    std::unique_ptr<RepoPanel> panel()
    {
        auto p = std::make_unique<RepoPanel>(_stand->project, [this]() -> QCoro::Task<void> {
            ++_syncs;
            co_return;
        });
        p->resize(560, 900);
        p->show();
        return p;
    }

    bool loaded(RepoPanel &p)
    {
        return spinUntil([&] { return !p.state()->loading() && (p.state()->repo() || !p.state()->error().isEmpty()); });
    }

    int reads() const { return int(_stand->service.requestsTo("GET", base + "/repo").size()); }

    void useRecord(const QString &provider, bool exists)
    {
        QJsonObject record = _stand->record();
        record.insert("provider", provider);
        record.insert("exists", exists);
        _stand->setRecord(record);
    }

    // A clone of the project in the work folder, bound to the project.
    QString clone()
    {
        _stand->seed({{"a.txt", "one\n"}});
        const QString folder = _stand->path("folder");
        must({}, {"clone", "-q", _stand->bare(), folder});
        must(folder, {"remote", "set-url", "origin", _stand->cloneUrl()});
        _stand->bindFolder(folder);
        return folder;
    }

private Q_SLOTS:
    void init()
    {
        _stand = std::make_unique<SyncStand>();
        _syncs = 0;
        SnackBar::show(nullptr, QString()); // no message of an earlier case
        _stand->service.answer("GET", base + "/repo/flow", 200, flowOf(2, 0));
        _stand->service.answer("GET", base + "/repo/connect", 200,
                               QJsonObject{{"clone_url", "https://git.example/p1.git"},
                                           {"login", "dev"},
                                           {"key", "k-123"},
                                           {"clone_command", "git clone https://dev:k-123@git.example/p1.git"}});
    }

    void cleanup()
    {
        QApplication::closeAllWindows();
        _stand.reset();
    }

    void readsFollowTheHost_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("readsFlow");
        QTest::addColumn<bool>("readsConnect");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("gitea") << "gitea" << true << true << true << "ветки local → dev → prod";
        QTest::newRow("gitea, no repository yet") << "gitea" << false << true << false << "";
        QTest::newRow("external") << "external" << true << false << false
                                  << "внешний репозиторий · https://host.example/p1.git";
        QTest::newRow("built-in git") << "gitlab" << true << false << true << "встроенный git платформы";
        QTest::newRow("built-in, no repository yet") << "gitlab" << false << false << false << "";
    }

    void readsFollowTheHost()
    {
        QFETCH(QString, provider);
        QFETCH(bool, exists);
        QFETCH(bool, readsFlow);
        QFETCH(bool, readsConnect);
        QFETCH(QString, subtitle);
        QJsonObject record = _stand->record();
        record.insert("provider", provider);
        record.insert("exists", exists);
        record.insert("clone_url", "https://host.example/p1.git");
        record.insert("web_url", "git@host.example:p1"); // not http: no browser button
        _stand->setRecord(record);
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(_stand->service.requestsTo("GET", base + "/repo/flow").size(), readsFlow ? 1 : 0);
        QCOMPARE(_stand->service.requestsTo("GET", base + "/repo/connect").size(), readsConnect ? 1 : 0);
        QCOMPARE(p->state()->connect().has_value(), readsConnect);
        auto *pages = p->findChild<QStackedWidget *>();
        if (!exists) {
            QCOMPARE(pages->currentIndex(), 2);
            QVERIFY(labelText(p.get(), "repo.none").startsWith("Репозитория ещё нет."));
            return;
        }
        QCOMPARE(pages->currentIndex(), 3);
        if (provider == "external")
            QCOMPARE(labelText(p.get(), "repo.subtitle"), QStringLiteral("внешний репозиторий · git@host.example:p1"));
        else
            QCOMPARE(labelText(p.get(), "repo.subtitle"), subtitle);
        QVERIFY(!shown(p->findChild<QToolButton *>("repo.open-web")));
        QCOMPARE(shown(p->findChild<QFrame *>("repo-connect")), readsConnect);
        QCOMPARE(shown(p->findChild<QFrame *>("repo.lead")), readsFlow);
    }

    void externalPageOpensOnlyOverHttp()
    {
        useRecord("external", true);
        QJsonObject record = _stand->record();
        record.insert("web_url", "https://host.example/p1");
        _stand->setRecord(record);
        auto p = panel();
        QVERIFY(loaded(*p));
        QVERIFY(shown(p->findChild<QToolButton *>("repo.open-web")));
        QCOMPARE(p->state()->webUrl(), QStringLiteral("https://host.example/p1"));
    }

    void failedReads()
    {
        useRecord("gitea", true);
        // The optional reads fail silently.
        _stand->service.answer("GET", base + "/repo/flow", 500, QJsonObject{{"detail", "flow down"}});
        _stand->service.answer("GET", base + "/repo/connect", 500, QJsonObject{{"detail", "connect down"}});
        auto p = panel();
        QVERIFY(loaded(*p));
        QVERIFY(p->state()->error().isEmpty());
        QVERIFY(!p->state()->flow());
        QVERIFY(!shown(p->findChild<QFrame *>("repo.lead")));
        QVERIFY(!shown(p->findChild<QFrame *>("repo-connect")));

        // A failed merge information read replaces nothing and shows its text.
        _stand->service.answer("GET", base + "/merge-requests", 503, QJsonObject{{"detail", "нет связи с базой"}});
        awaitTask(p->state()->load());
        QCOMPARE(p->state()->error(), QStringLiteral("нет связи с базой"));
        QVERIFY(p->state()->repo().has_value());
        QCOMPARE(p->findChild<QStackedWidget *>()->currentIndex(), 0);

        // The notice's retry loads again and a success clears the error.
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"can_lead", true}});
        auto *retry = p->findChild<ErrorNotice *>("repo.error")->findChild<QPushButton *>();
        QVERIFY(retry);
        retry->click();
        QVERIFY(spinUntil([&] { return p->state()->error().isEmpty() && !p->state()->loading(); }));
        QCOMPARE(p->findChild<QStackedWidget *>()->currentIndex(), 3);
    }

    void newestLoadWins()
    {
        useRecord("gitlab", true);
        QJsonObject older = _stand->record();
        older.insert("provider", "external");
        QJsonObject newer = _stand->record();
        _stand->service.answerSequence("GET", base + "/repo",
                                       {StandInAnswer::json(200, older, 1500), StandInAnswer::json(200, newer)});
        auto p = panel();
        QVERIFY(_stand->service.waitForRequests(1));
        QVERIFY(spinUntil([&] { return reads() == 1; }));
        // A refresh while the first load waits: it finishes first.
        p->findChild<QToolButton *>("repo.refresh")->click();
        QVERIFY(spinUntil([&] { return reads() == 2 && !p->state()->loading(); }, 20000));
        QCOMPARE(p->state()->repo()->provider, QStringLiteral("gitlab"));
        QCOMPARE(labelText(p.get(), "repo.subtitle"), QStringLiteral("встроенный git платформы"));
    }

    void leadCard_data()
    {
        QTest::addColumn<int>("toDev");
        QTest::addColumn<int>("toProd");
        QTest::addColumn<QString>("devRow");
        QTest::addColumn<QString>("prodRow");
        QTest::newRow("nothing new") << 0 << 0 << "local → dev: нового нет"
                                     << "dev → prod: всё выпущено";
        QTest::newRow("both") << 3 << 2 << "local → dev: новых коммитов 3 (последний — «dev 0»)"
                              << "dev → prod: коммитов ждут выпуска 2";
    }

    void leadCard()
    {
        QFETCH(int, toDev);
        QFETCH(int, toProd);
        QFETCH(QString, devRow);
        QFETCH(QString, prodRow);
        useRecord("gitea", true);
        _stand->service.answer("GET", base + "/repo/flow", 200, flowOf(toDev, toProd));
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(labelText(p.get(), "repo.lead.dev"), devRow);
        QCOMPARE(labelText(p.get(), "repo.lead.prod"), prodRow);
        QCOMPARE(button(p.get(), "repo.promote-dev")->isEnabled(), toDev > 0);
        QVERIFY(button(p.get(), "repo.release")->isEnabled());
    }

    void cancelsMakeNoRequest_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("promotion") << "repo.promote-dev"
                                   << "dialog/repo-confirm";
        QTest::newRow("release pick") << "repo.release"
                                      << "dialog/release-pick";
        QTest::newRow("release confirmation") << "repo.release"
                                              << "dialog/repo-confirm";
    }

    void cancelsMakeNoRequest()
    {
        QFETCH(QString, start);
        QFETCH(QString, dialog);
        useRecord("gitea", true);
        _stand->service.answer(
            "GET", base + "/releases", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", 5}, {"version", "1.2"}, {"state", "ready"}}}}});
        auto p = panel();
        QVERIFY(loaded(*p));
        const int before = reads();
        button(p.get(), start)->click();
        if (dialog == "dialog/repo-confirm" && start == "repo.release") {
            QDialog *pick = openDialog("dialog/release-pick");
            QVERIFY(pick);
            pick->findChild<QPushButton *>("release-pick.pick")->click();
        }
        QDialog *d = openDialog(dialog);
        QVERIFY(d);
        d->reject();
        QVERIFY(spinUntil([&] { return p->state()->busy().isEmpty() && !openDialog(dialog, 0); }));
        QVERIFY(_stand->service.requestsTo("POST", base + "/repo/promote").isEmpty());
        QVERIFY(_stand->service.requestsTo("POST", base + "/releases/5/ship").isEmpty());
        QCOMPARE(reads(), before);
    }

    void failingPromotionSnacksAndReloads()
    {
        useRecord("gitea", true);
        _stand->service.answer("POST", base + "/repo/promote", 500,
                               QJsonObject{{"detail", "Exception: dev заблокирован"}}, 400);
        auto p = panel();
        QVERIFY(loaded(*p));
        const int before = reads();
        button(p.get(), "repo.promote-dev")->click();
        QDialog *confirm = openDialog("dialog/repo-confirm");
        QVERIFY(confirm);
        QCOMPARE(labelText(confirm, "repo-confirm.text"),
                 QStringLiteral("Новые коммиты local (2) уйдут в dev, и сборка выложит окружение dev."));
        // Live change: the panel reloads while the question is open.
        p->state()->startLoad();
        QVERIFY(spinUntil([&] { return reads() == before + 1 && !p->state()->loading(); }));
        QVERIFY(confirm->isVisible());
        confirm->findChild<QPushButton *>("repo-confirm.yes")->click();
        // While it runs every action button waits.
        QVERIFY(spinUntil([&] { return p->state()->busy() == QStringLiteral("выкладываю в dev"); }));
        QCOMPARE(labelText(p.get(), "repo.busy"), QStringLiteral("выкладываю в dev"));
        for (const char *name : {"repo.sync", "repo.promote-dev", "repo.release", "repo.branch.new"})
            QVERIFY2(!button(p.get(), name)->isEnabled(), name);
        // Only the reload stays usable: its button and F5 read the panel again
        // while the action runs.
        auto *refresh = p->findChild<QToolButton *>("repo.refresh");
        QVERIFY(refresh->isEnabled());
        refresh->click();
        QVERIFY(spinUntil([&] { return reads() == before + 2; }));
        QApplication::setActiveWindow(p.get());
        QVERIFY(QTest::qWaitForWindowActive(p.get()));
        refresh->setFocus();
        QTest::keyClick(refresh, Qt::Key_F5);
        QVERIFY(spinUntil([&] { return reads() == before + 3; }));
        QVERIFY(spinUntil([&] { return reads() == before + 4 && !p->state()->loading(); }));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("dev заблокирован"));
        QVERIFY(p->state()->busy().isEmpty());
    }

    void promotionReportsCommits()
    {
        useRecord("gitea", true);
        _stand->service.answer("POST", base + "/repo/promote", 200, QJsonObject{});
        auto p = panel();
        QVERIFY(loaded(*p));
        button(p.get(), "repo.promote-dev")->click();
        QVERIFY(answerDialog("dialog/repo-confirm", "repo-confirm.yes"));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == QStringLiteral("Выложено в dev: коммитов 2"); }));
    }

    void releaseOffersOnlyReadyOnes()
    {
        useRecord("gitea", true);
        const QJsonArray items{
            QJsonObject{{"id", 1}, {"version", "1.0"}, {"state", "ready"}, {"shipped_at", "2026-01-01"}},
            QJsonObject{{"id", 2}, {"version", "1.1"}, {"state", "building"}}, QJsonValue("not a record"),
            QJsonObject{{"id", 3}, {"version", "1.2"}, {"state", "ready"}, {"shipped_at", QJsonValue::Null}},
            QJsonObject{{"id", 4},
                        {"version", "1.3"},
                        {"title", "Оплата"},
                        {"state", "ready"},
                        {"epics", QJsonArray{"a", "b"}}}};
        _stand->service.answer("GET", base + "/releases", 200, QJsonObject{{"items", items}});
        _stand->service.answer("POST", base + "/releases/3/ship", 200,
                               QJsonObject{{"version", "1.2"}, {"tag", "v1.2"}, {"build", "queued"}});
        auto p = panel();
        QVERIFY(loaded(*p));
        button(p.get(), "repo.release")->click();
        QDialog *pick = openDialog("dialog/release-pick");
        QVERIFY(pick);
        const QList<QPushButton *> options = pick->findChildren<QPushButton *>("release-pick.pick");
        QCOMPARE(options.size(), 2);
        QCOMPARE(options[0]->property("title").toString(), QStringLiteral("Версия 1.2"));
        QCOMPARE(options[0]->property("subtitle").toString(), QStringLiteral("эпиков: 0"));
        QCOMPARE(options[1]->property("title").toString(), QStringLiteral("Версия 1.3 — Оплата"));
        QCOMPARE(options[1]->property("subtitle").toString(), QStringLiteral("эпиков: 2"));
        options[0]->click();
        QDialog *confirm = openDialog("dialog/repo-confirm");
        QVERIFY(confirm);
        QCOMPARE(confirm->windowTitle(), QStringLiteral("Выпустить версию 1.2?"));
        confirm->findChild<QPushButton *>("repo-confirm.yes")->click();
        QVERIFY(spinUntil([&] {
            return SnackBar::lastMessage() == QStringLiteral("Версия 1.2 выпущена: метка v1.2, сборка prod запущена");
        }));
        QCOMPARE(_stand->service.requestsTo("POST", base + "/releases/3/ship").size(), 1);

        // Nothing ready: the snack and no dialog.
        _stand->service.answer("GET", base + "/releases", 200, QJsonObject{{"items", QJsonArray{items[0]}}});
        QVERIFY(spinUntil([&] { return p->state()->busy().isEmpty() && !p->state()->loading(); }));
        button(p.get(), "repo.release")->click();
        QVERIFY(spinUntil([&] {
            return SnackBar::lastMessage()
                == QStringLiteral("Готовой невыпущенной версии нет — соберите её в разделе версий из закрытых эпиков");
        }));
        QVERIFY(!openDialog("dialog/release-pick", 0));
    }

    void syncHintRunsTheTabsSync()
    {
        useRecord("gitlab", true);
        auto p = panel();
        QVERIFY(loaded(*p));
        const int before = reads();
        button(p.get(), "repo.sync")->click();
        QVERIFY(spinUntil([&] { return reads() == before + 1 && !p->state()->loading(); }));
        QCOMPARE(_syncs, 1);
    }

    void connectionCard()
    {
        useRecord("gitlab", true);
        auto p = panel();
        QVERIFY(loaded(*p));
        p->findChild<QToolButton *>("repo-connect.toggle")->click();
        QCOMPARE(labelText(p.get(), "repo-connect.key"), QString(16, QChar(0x2022)));
        auto *eye = p->findChild<QToolButton *>("repo.key.show");
        QCOMPARE(eye->toolTip(), QStringLiteral("Показать ключ"));
        eye->click();
        QCOMPARE(labelText(p.get(), "repo-connect.key"), QStringLiteral("k-123"));
        QCOMPARE(eye->toolTip(), QStringLiteral("Скрыть ключ"));
        // A reload keeps the key shown.
        awaitTask(p->state()->load());
        QCOMPARE(labelText(p.get(), "repo-connect.key"), QStringLiteral("k-123"));
        eye->click();
        QCOMPARE(labelText(p.get(), "repo-connect.key"), QString(16, QChar(0x2022)));
        QVERIFY(labelText(p.get(), "repo-connect.note").endsWith("Свою работу отправляйте в ветку local."));

        button(p.get(), "repo.clone.copy")->click();
        QVERIFY(spinUntil([] {
            return QApplication::clipboard()->text()
                == QStringLiteral("git clone https://dev:k-123@git.example/p1.git");
        }));
        QCOMPARE(SnackBar::lastMessage(),
                 QStringLiteral("Команда скопирована — выполните её в терминале, в папке для проектов"));
        button(p.get(), "repo.key.copy")->click();
        QVERIFY(spinUntil([] { return QApplication::clipboard()->text() == QStringLiteral("k-123"); }));

        // A cancelled rotation sends nothing.
        const int tokens = int(_stand->service.requestsTo("POST", "/api/git/token").size());
        button(p.get(), "repo.key.rotate")->click();
        QVERIFY(openDialog("dialog/repo-confirm"));
        QVERIFY(answerDialog("dialog/repo-confirm", "repo-confirm.cancel"));
        QVERIFY(spinUntil([&] { return !openDialog("dialog/repo-confirm", 0); }));
        QCOMPARE(int(_stand->service.requestsTo("POST", "/api/git/token").size()), tokens);

        // Yes issues a key and reads the record again.
        _stand->service.answer(
            "GET", base + "/repo/connect", 200,
            QJsonObject{{"clone_url", "u"}, {"login", "dev"}, {"key", ""}, {"legacy", true}, {"branch", "dev/me"}});
        button(p.get(), "repo.key.rotate")->click();
        QVERIFY(answerDialog("dialog/repo-confirm", "repo-confirm.yes"));
        QVERIFY(spinUntil([&] {
            return SnackBar::lastMessage() == QStringLiteral("Новый ключ выпущен — прежний больше не работает");
        }));
        QCOMPARE(int(_stand->service.requestsTo("POST", "/api/git/token").size()), tokens + 1);
        QVERIFY(!_stand->service.requestsTo("POST", "/api/git/token").last().json().toObject().contains("device"));
        QCOMPARE(labelText(p.get(), "repo-connect.key"), QStringLiteral("—"));
        QVERIFY(shown(p->findChild<QLabel *>("repo-connect.legacy")));
        QVERIFY(!button(p.get(), "repo.clone.copy")->isEnabled());
        QVERIFY(!button(p.get(), "repo.key.copy")->isEnabled());
        QVERIFY(button(p.get(), "repo.key.rotate")->isEnabled());
        QVERIFY(labelText(p.get(), "repo-connect.note").endsWith("в ветку dev/me."));
    }

    void noFolder()
    {
        useRecord("gitea", true);
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(labelText(p.get(), "repo.branch.title"),
                 QStringLiteral("Папка проекта не выбрана — синхронизация заведёт её"));
        QVERIFY(!shown(button(p.get(), "repo.branch.to-work")));
        QVERIFY(!shown(p->findChild<QFrame *>("repo.changes")));
        for (const char *name : {"repo.branch.pull.local", "repo.branch.pull.dev", "repo.branch.pull.prod"}) {
            QVERIFY2(shown(button(p.get(), name)), name);
            QVERIFY2(!button(p.get(), name)->isEnabled(), name);
        }
        QVERIFY(!shown(button(p.get(), "repo.branch.pull.main")));
        QVERIFY(!button(p.get(), "repo.branch.new")->isEnabled());
        // Switching without a folder runs no git.
        awaitTask(p->state()->switchTo("dev"));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Сначала выберите папку проекта синхронизацией"));
    }

    void changesOverRealGit_data()
    {
        QTest::addColumn<int>("dirty");
        QTest::addColumn<QString>("more");
        QTest::newRow("nine") << 9 << "…и ещё 1";
        QTest::newRow("eight") << 8 << "";
    }

    void changesOverRealGit()
    {
        QFETCH(int, dirty);
        QFETCH(QString, more);
        const QString folder = clone();
        for (int i = 0; i < dirty; ++i) {
            QFile f(folder + QStringLiteral("/new-%1.txt").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x\n");
        }
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(labelText(p.get(), "repo.branch.title"), QStringLiteral("В папке открыта ветка: main"));
        QVERIFY(shown(p->findChild<QFrame *>("repo.changes")));
        QCOMPARE(labelText(p.get(), "repo.changes.summary"),
                 QStringLiteral("не закоммичено файлов: ") + QString::number(dirty));
        int lines = 0;
        for (QLabel *l : p->findChildren<QLabel *>("repo.changes.line"))
            lines += shown(l) ? 1 : 0;
        QCOMPARE(lines, 8);
        QCOMPARE(shown(p->findChild<QLabel *>("repo.changes.more")), !more.isEmpty());
        if (!more.isEmpty())
            QCOMPARE(labelText(p.get(), "repo.changes.more"), more);
        QCOMPARE(button(p.get(), "repo.push")->text(), QStringLiteral("Закоммитить и отправить"));

        if (dirty == 9)
            saveScreenshot(p->grab().toImage(), "repo-panel-overview");
        // Commit with a cleared message takes the default one.
        button(p.get(), "repo.commit")->click();
        QDialog *d = openDialog("dialog/commit-new");
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Создать коммит · файлов ") + QString::number(dirty));
        auto *field = d->findChild<QLineEdit *>("commit-new.message");
        QCOMPARE(field->text(), QStringLiteral("Работа над проектом (Dev Person)"));
        field->clear();
        d->findChild<QPushButton *>("commit-new.create")->click();
        QVERIFY(spinUntil([&] {
            return SnackBar::lastMessage()
                == QStringLiteral("Коммит создан: файлов %1 — отправьте его в репозиторий").arg(dirty);
        }));
        QVERIFY(spinUntil([&] { return !p->state()->loading() && p->state()->changes().unpushed == 1; }));
        QCOMPARE(must(folder, {"log", "-1", "--format=%s"}), QStringLiteral("Работа над проектом (Dev Person)"));
        QCOMPARE(button(p.get(), "repo.push")->text(), QStringLiteral("Отправить в репозиторий"));
        QVERIFY(!button(p.get(), "repo.commit")->isEnabled());

        // The push sends it, closes the express card that asked for it, and the card reads all sent.
        ExpressActions::instance()->report(_stand->project, "git/publish", "Опубликовать", "нет в репозитории",
                                           "Опубликовать изменения", 1);
        QVERIFY(ExpressActions::instance()->pending("p1", "git/publish"));
        button(p.get(), "repo.push")->click();
        QVERIFY(spinUntil(
            [&] { return SnackBar::lastMessage() == QStringLiteral("Отправлено в репозиторий: ветка main"); }, 60000));
        QVERIFY(spinUntil([&] { return !p->state()->loading() && p->state()->allSent(); }));
        QCOMPARE(_stand->remoteTip(), must(folder, {"rev-parse", "HEAD"}));
        QVERIFY(!ExpressActions::instance()->pending("p1", "git/publish"));
        QCOMPARE(labelText(p.get(), "repo.changes.summary"),
                 QStringLiteral("Всё отправлено: в папке нет изменений, которых нет в репозитории."));
        QVERIFY(!button(p.get(), "repo.push")->isEnabled());
    }

    void rejectedPushRebasesAndPushes()
    {
        const QString folder = clone();
        commitFile(folder, "mine.txt", "mine\n", "mine");
        const QString other = _stand->helper("other");
        commitFile(other, "theirs.txt", "theirs\n", "theirs");
        _stand->pushHelper(other);
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(p->state()->changes().unpushed, 1);
        button(p.get(), "repo.push")->click();
        QVERIFY(spinUntil(
            [&] { return SnackBar::lastMessage() == QStringLiteral("Отправлено в репозиторий: ветка main"); }, 60000));
        const QStringList remote = _stand->remoteFiles();
        QVERIFY(remote.contains("mine.txt") && remote.contains("theirs.txt"));
    }

    void conflictingPullLeavesTheFolder()
    {
        const QString folder = clone();
        must(folder, {"checkout", "-q", "-b", "feature"});
        commitFile(folder, "a.txt", "mine\n", "mine");
        const QString other = _stand->helper("other");
        commitFile(other, "a.txt", "theirs\n", "theirs");
        _stand->pushHelper(other);
        const QString head = must(folder, {"rev-parse", "HEAD"});
        auto p = panel();
        QVERIFY(loaded(*p));
        QPushButton *pull = button(p.get(), "repo.branch.pull.main");
        QVERIFY(pull->isEnabled());
        pull->click();
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage().startsWith("С main"); }, 60000));
        QCOMPARE(SnackBar::lastMessage(),
                 QStringLiteral("С main спорят файлы: a.txt — слияние отменено, папка как была"));
        QCOMPARE(must(folder, {"rev-parse", "HEAD"}), head);
        QFile a(folder + "/a.txt");
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("mine\n"));
        QVERIFY(must(folder, {"status", "--porcelain"}).isEmpty());
    }

    void newBranchUnderTheLogin()
    {
        const QString folder = clone();
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"my_branch", "login/work"}});
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(labelText(p.get(), "repo.branch.note"),
                 QStringLiteral("Ваша рабочая ветка — login/work: в local код попадает запросом на слияние."));
        QVERIFY(shown(button(p.get(), "repo.branch.to-work")));
        // Blanks only: no branch, no git.
        button(p.get(), "repo.branch.new")->click();
        QDialog *d = openDialog("dialog/branch-new");
        QVERIFY(d);
        QCOMPARE(labelText(d, "branch-new.prefix"), QStringLiteral("login/"));
        d->findChild<QLineEdit *>("branch-new.name")->setText("   ");
        d->findChild<QPushButton *>("branch-new.create")->click();
        QVERIFY(spinUntil([&] { return !openDialog("dialog/branch-new", 0) && p->state()->busy().isEmpty(); }));
        QCOMPARE(must(folder, {"branch", "--show-current"}), QStringLiteral("main"));

        button(p.get(), "repo.branch.new")->click();
        d = openDialog("dialog/branch-new");
        QVERIFY(d);
        auto *field = d->findChild<QLineEdit *>("branch-new.name");
        field->setText(" payment form ");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(spinUntil([&] { return p->state()->branch() == QStringLiteral("login/payment-form"); }, 60000));
        QCOMPARE(must(folder, {"branch", "--show-current"}), QStringLiteral("login/payment-form"));
    }

    void badBranchNamesAreRefused()
    {
        const QString folder = clone();
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(RepoPanelState::branchName(" оплата формы "), QStringLiteral("-"));
        for (const QString &bad : {QStringLiteral("-"), QStringLiteral("--output=x.txt"), QStringLiteral("-f")}) {
            awaitTask(p->state()->switchTo(bad), 60000);
            QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Недопустимое имя ветки: ") + bad);
        }
        QCOMPARE(must(folder, {"branch", "--show-current"}), QStringLiteral("main"));
        QVERIFY(!QFile::exists(folder + "/x.txt"));
    }

    void requestSection()
    {
        useRecord("gitea", true);
        QJsonArray items;
        items.append(QJsonObject{{"number", "1"}, {"title", "Открытый"}, {"status", "open"}});
        items.append(QJsonValue(5)); // not a record
        for (int i = 0; i < 45; ++i)
            items.append(
                QJsonObject{{"number", 100 + i}, {"title", "Старый"}, {"status", i % 2 ? "merged" : "closed"}});
        items.append(QJsonObject{{"number", 2}, {"title", "Спорный"}, {"status", "conflict"}});
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"items", items}, {"can_lead", true}});
        auto p = panel();
        QVERIFY(loaded(*p));
        auto *toggle = p->findChild<QToolButton *>("repo.merge-requests.finished");
        QVERIFY(shown(toggle));
        QCOMPARE(toggle->text(), QStringLiteral("Закрытые и слитые (45)"));
        QVERIFY(!shown(p->findChild<QLabel *>("repo.merge-requests.none")));
        // No own branch: no button to open a request.
        QVERIFY(!shown(button(p.get(), "repo.merge-request.new")));
        QList<QPushButton *> visible;
        for (QPushButton *row : p->findChildren<QPushButton *>("repo.merge-request.open"))
            if (shown(row))
                visible << row;
        QCOMPARE(visible.size(), 2);
        QCOMPARE(visible[0]->findChild<QLabel *>("repo.merge-request.title")->text(), QStringLiteral("!1 Открытый"));
        QCOMPARE(visible[1]->findChild<QLabel *>("repo.merge-request.status")->text(), QStringLiteral("конфликт"));
        toggle->click();
        int rows = 0;
        for (QPushButton *row : p->findChildren<QPushButton *>("repo.merge-request.open"))
            rows += shown(row) ? 1 : 0;
        QCOMPARE(rows, 2 + 30);

        // A reload with the same list keeps the rows; opening one reads it and reloads after it closed.
        QPushButton *first = visible[0];
        _stand->service.answer("GET", base + "/merge-requests/1", 200, QJsonObject{{"number", 1}, {"status", "open"}});
        const int before = reads();
        awaitTask(p->state()->load());
        QCOMPARE(p->findChildren<QPushButton *>("repo.merge-request.open").first(), first);
        first->click();
        QDialog *d = openDialog("dialog/merge-request");
        QVERIFY(d);
        QVERIFY(spinUntil([&] { return _stand->service.requestsTo("GET", base + "/merge-requests/1").size() == 1; }));
        d->findChild<QPushButton *>("merge-request.dismiss")->click();
        QVERIFY(spinUntil([&] { return reads() == before + 2 && !p->state()->loading(); }));
    }

    // The tab is replaced under an open merge request: the hand-over's
    // message shows on the window, and nothing of the gone panel is reached.
    void requestOutlivesThePanel()
    {
        useRecord("gitea", true);
        awaitTask(AppSettings::instance()->setUserId("u-me"));
        const QJsonObject request{{"number", 7},         {"title", "Форма оплаты"},      {"status", "rework"},
                                  {"author_id", "u-me"}, {"source_branch", "login/pay"}, {"target_branch", "local"}};
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"items", QJsonArray{request}}});
        _stand->service.answer("GET", base + "/merge-requests/7", 200, request);
        QWidget window;
        window.resize(1000, 700);
        QPointer<RepoPanel> p = new RepoPanel(
            _stand->project, []() -> QCoro::Task<void> { co_return; }, &window);
        window.show();
        QVERIFY(loaded(*p));
        p->findChild<QPushButton *>("repo.merge-request.open")->click();
        QPointer<MergeRequestDialog> d = qobject_cast<MergeRequestDialog *>(openDialog("dialog/merge-request"));
        QVERIFY(d);
        QVERIFY(spinUntil([&] { return d->state()->request().has_value(); }));
        d->state()->setHandOver([](QString, QString) -> QCoro::Task<void> { co_return; });
        delete p;
        QVERIFY(d && d->isVisible());
        d->findChild<QPushButton *>("merge-request.to-agent")->click();
        QVERIFY(spinUntil([&] { return !d || !d->isVisible(); }));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Замечания переданы агенту — он работает в «Чатах» → «С ИИ»"));
        auto *bar = window.findChild<SnackBar *>();
        QVERIFY(bar && bar->text() == SnackBar::lastMessage());
    }

    void noRequests_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("text");
        QTest::newRow("own branch")
            << "gitea"
            << "dev/me"
            << "Запросов нет. Работа идёт в dev/me — когда будет готово, откройте запрос, его посмотрит ведущий.";
        QTest::newRow("gitea")
            << "gitea"
            << ""
            << "Запросов нет. Вы работаете прямо в local — запросы открывают разработчики из своих веток.";
        QTest::newRow("built-in")
            << "gitlab"
            << ""
            << "Запросов нет. Вы работаете прямо в main — запросы открывают разработчики из своих веток.";
    }

    void noRequests()
    {
        QFETCH(QString, provider);
        QFETCH(QString, mine);
        QFETCH(QString, text);
        useRecord(provider, true);
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"my_branch", mine}});
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(labelText(p.get(), "repo.merge-requests.none"), text);
        QVERIFY(!shown(p->findChild<QToolButton *>("repo.merge-requests.finished")));
        QCOMPARE(shown(button(p.get(), "repo.merge-request.new")), !mine.isEmpty());
    }

    void openingSyncsTheWorkBranchFirst()
    {
        const QString folder = clone();
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"my_branch", "dev/me"}});
        QString tipAtPost;
        _stand->service.handle("POST", base + "/merge-requests", [&](const RecordedRequest &) {
            tipAtPost = _stand->remoteTip("dev/me");
            return StandInAnswer::json(200, QJsonObject{{"number", 12}});
        });
        commitFile(folder, "work.txt", "done\n", "work");
        QFile extra(folder + "/uncommitted.txt");
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write("more\n");
        extra.close();
        auto p = panel();
        QVERIFY(loaded(*p));
        button(p.get(), "repo.merge-request.new")->click();
        QDialog *d = openDialog("dialog/merge-request-new");
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Запрос на слияние dev/me → main"));
        auto *field = d->findChild<QLineEdit *>("merge-request-new.title");
        field->setText("  Форма оплаты  ");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(spinUntil(
            [&] { return SnackBar::lastMessage() == QStringLiteral("Открыт запрос !12 — его посмотрит ведущий"); },
            120000));
        const QJsonObject sent = _stand->service.requestsTo("POST", base + "/merge-requests").first().json().toObject();
        QCOMPARE(sent.value("source_branch").toString(), QStringLiteral("dev/me"));
        QCOMPARE(sent.value("title").toString(), QStringLiteral("Форма оплаты"));
        QVERIFY(!tipAtPost.isEmpty());
        QVERIFY(_stand->remoteFiles("dev/me").contains("uncommitted.txt"));
    }

    void openingWithoutFolder()
    {
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"my_branch", "dev/me"}});
        auto p = panel();
        QVERIFY(loaded(*p));
        button(p.get(), "repo.merge-request.new")->click();
        QVERIFY(spinUntil([] { return SnackBar::lastMessage() == "Сначала выберите папку проекта синхронизацией"; }));
        QVERIFY(!openDialog("dialog/merge-request-new", 0));
    }

    void moveCard_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("lead");
        QTest::addColumn<QString>("title");
        QTest::newRow("external") << "external" << true << true << "Внешний репозиторий · https://host.example/p1.git";
        QTest::newRow("built-in") << "gitlab" << true << true << "Репозиторий во встроенном git платформы";
        QTest::newRow("gitea") << "gitea" << true << true << "";
        QTest::newRow("not available") << "gitlab" << false << true << "";
        QTest::newRow("not the lead") << "external" << true << false << "";
    }

    void moveCard()
    {
        QFETCH(QString, provider);
        QFETCH(bool, available);
        QFETCH(bool, lead);
        QFETCH(QString, title);
        QJsonObject record = _stand->record();
        record.insert("provider", provider);
        record.insert("gitea_available", available);
        record.insert("clone_url", "https://host.example/p1.git");
        _stand->setRecord(record);
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"can_lead", lead}});
        _stand->service.answer("POST", base + "/repo/move-to-gitea", 200, QJsonObject{});
        auto p = panel();
        QVERIFY(loaded(*p));
        QCOMPARE(shown(p->findChild<QFrame *>("repo.move")), !title.isEmpty());
        if (title.isEmpty())
            return;
        QCOMPARE(labelText(p.get(), "repo.move.title"), title);
        // Cancelled: no call, no reload.
        const int before = reads();
        button(p.get(), "repo.migrate-gitea")->click();
        QVERIFY(answerDialog("dialog/repo-confirm", "repo-confirm.cancel"));
        QVERIFY(spinUntil([&] { return !openDialog("dialog/repo-confirm", 0); }));
        QVERIFY(_stand->service.requestsTo("POST", base + "/repo/move-to-gitea").isEmpty());
        QCOMPARE(reads(), before);
        // Without a folder the move ends with its snack and a reload.
        button(p.get(), "repo.migrate-gitea")->click();
        QDialog *confirm = openDialog("dialog/repo-confirm");
        QVERIFY(confirm);
        QVERIFY(confirm->findChild<QLabel *>("repo-confirm.text")->text().endsWith("Отменить перенос нельзя."));
        confirm->findChild<QPushButton *>("repo-confirm.yes")->click();
        QVERIFY(spinUntil([&] { return reads() == before + 1 && !p->state()->loading(); }));
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Перенесено в Gitea: веток 0, файлов документов 0"));
    }

    void moveFromExternalSwitchesTheFolder()
    {
        const QString folder = clone();
        must(folder, {"remote", "set-url", "origin", "https://github.example/team/shop.git"});
        useRecord("external", true);
        QJsonObject record = _stand->record();
        record.insert("gitea_available", true);
        _stand->setRecord(record);
        _stand->service.answer("GET", base + "/merge-requests", 200, QJsonObject{{"can_lead", true}});
        _stand->service.handle("POST", base + "/repo/move-to-gitea", [&](const RecordedRequest &) {
            QJsonObject moved = _stand->record();
            moved.insert("provider", "gitea");
            moved.insert("gitea_available", false);
            _stand->setRecord(moved);
            return StandInAnswer::json(200, QJsonObject{{"branches", QJsonArray{"main", "dev"}}, {"docs", 3}});
        });
        auto p = panel();
        QVERIFY(loaded(*p));
        QStringList busy;
        QObject context;
        connect(p->state(), &RepoPanelState::changed, &context, [&] {
            if (busy.value(busy.size() - 1) != p->state()->busy())
                busy << p->state()->busy();
        });
        button(p.get(), "repo.migrate-gitea")->click();
        QVERIFY(answerDialog("dialog/repo-confirm", "repo-confirm.yes"));
        QDialog *offer = openDialog("dialog/switch-origin", 60000);
        QVERIFY(offer);
        QCOMPARE(SnackBar::lastMessage(), QStringLiteral("Перенесено в Gitea: веток 2, файлов документов 3"));
        offer->findChild<QPushButton *>("switch-origin.confirm")->click();
        QVERIFY(spinUntil(
            [&] {
                return busy.contains("перевожу папку на local") && p->state()->busy().isEmpty()
                    && !p->state()->loading();
            },
            120000));
        QVERIFY(!openDialog("dialog/switch-origin", 0));
        QCOMPARE(must(folder, {"remote", "get-url", "before-nolva"}),
                 QStringLiteral("https://github.example/team/shop.git"));
        QCOMPARE(must(folder, {"remote", "get-url", "origin"}), _stand->cloneUrl());
        QVERIFY(p->state()->gitea());
        QVERIFY(!shown(p->findChild<QFrame *>("repo.move")));
    }

    void runningAgentBlocksTheSwitch()
    {
        const QString folder = clone();
        QFile dirty(folder + "/half-written.txt");
        QVERIFY(dirty.open(QIODevice::WriteOnly));
        dirty.write("half\n");
        dirty.close();
        // An agent program (a real sleep under an agent's name) works in the folder.
        QTemporaryDir bin;
        const QString program = bin.filePath("claude");
        QVERIFY(QFile::link(QStandardPaths::findExecutable("sleep"), program));
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = {"300"};
        spec.workingDirectory = folder;
        spec.environment = ChildProcess::ownEnvironment();
        std::unique_ptr<ChildProcess> agent(awaitTask(ChildProcess::start(spec, nullptr)));
        const qint64 pid = agent->pid();
        QVERIFY(spinUntil(
            [&] { return !AgentProcesses::commandOf(pid).isEmpty() && AgentProcesses::cwdOf(pid) == folder; }));
        auto p = panel();
        QVERIFY(loaded(*p));
        awaitTask(p->state()->switchTo("dev"));
        QCOMPARE(SnackBar::lastMessage(),
                 QStringLiteral("В папке работает агент (процесс %1) — дождитесь, пока он закончит").arg(pid));
        awaitTask(p->state()->pull("main"));
        QVERIFY(SnackBar::lastMessage().startsWith("В папке работает агент"));
        // Nothing was committed or moved.
        QCOMPARE(must(folder, {"branch", "--show-current"}), QStringLiteral("main"));
        QCOMPARE(must(folder, {"status", "--porcelain"}), QStringLiteral("?? half-written.txt"));
        agent.reset();
    }
};

QTEST_MAIN(TestRepoPanel)
#include "tst_repo_panel.moc"
