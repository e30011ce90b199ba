// More dialogs known by their telemetry name, each opened through the call
// that gives the window its name, over the screen a user opens it from.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "services/express_screens/express_build_view_state.h"
#include "ui/designs/design_screen.h"
#include "ui/express/express_clarification.h"
#include "ui/express/express_prototype_row.h"
#include "ui/express/express_screen.h"
#include "ui/express/express_start.h"
#include "ui/hosting/infra_domains.h"
#include "ui/repository/repo_change_dialog.h"
#include "ui/reviews/critic_dialog.h"

#include <QJsonObject>
#include <QListWidget>
#include <QTest>

namespace SweepRows {

namespace {

CriticFinding finding()
{
    CriticFinding f;
    f.id = QStringLiteral("f-1");
    f.number = 3;
    f.severityTitle = QStringLiteral("Важно");
    f.title = QStringLiteral("Не сказано, что делать, если оплата картой при получении не прошла");
    f.place = QStringLiteral("Раздел 4.2 · Оплата");
    f.detail = QStringLiteral("Курьер не знает, отдавать ли заказ, когда терминал отказал.");
    return f;
}

} // namespace

QList<SweepRow> namedDialogsA()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");
    const QString p2 = QStringLiteral("p2");

    // A commit of the repository history in "Файлы".
    out << overTab(QStringLiteral("commit"), p2, ProjectTabId::Files, {}, [](SweepApp &, QWidget *page) {
        shownOver(RepoChangeDialog::commit(page->window(), QStringLiteral("p2"),
                                           QStringLiteral("3f2a9c1d0b7e4a5f6c8d9e0f1a2b3c4d5e6f7a8b")));
    });

    // A change the customer asked for during the express build.
    out << overTab(
        QStringLiteral("express-change"), p1, ProjectTabId::Express, {}, showing<bool>([](SweepApp &, QWidget *page) {
            return decideExpressChange(page, ExpressBuildViewState::of(projectOf(QStringLiteral("p1"))),
                                       ExpressChangeRecord::from(QJsonObject{
                                           {"id", "c-1"}, {"text", "Оплата при получении"}, {"kind", "change"}}),
                                       QJsonObject{{"version", 1}});
        }));

    // The questions of a critic's finding.
    out << overTab(QStringLiteral("critic-keep"), p2, ProjectTabId::Wizard, {},
                   showing<std::optional<QPair<QString, QString>>>([](SweepApp &, QWidget *page) {
                       return CriticDialog::keepQuestion(
                           page, finding(),
                           {{QStringLiteral("agreed"), QStringLiteral("согласовано с заказчиком")},
                            {QStringLiteral("later"), QStringLiteral("решим на следующем этапе")},
                            {QStringLiteral("wrong"), QStringLiteral("критик ошибся")}});
                   }));
    out << overTab(QStringLiteral("critic-ask"), p2, ProjectTabId::Wizard, {},
                   showing<std::optional<QString>>(
                       [](SweepApp &, QWidget *page) { return CriticDialog::askQuestion(page, finding()); }));

    // A domain of the project's own, added on a hosted environment of "Инфраструктура"
    // (its button is shown to the project's admins only).
    out << overTab(QStringLiteral("domain-add"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        click(page, QStringLiteral("infra.section.dev"));
        if (auto *card = page->findChild<InfraDomainsCard *>())
            detach(card->addDomain(), card, QStringLiteral("sweep: domain add"));
    });

    // The start of a version in "Экспресс".
    out << overTab(QStringLiteral("build-start"), p1, ProjectTabId::Express, {}, [](SweepApp &, QWidget *page) {
        auto *screen = qobject_cast<ExpressScreen *>(page);
        if (!screen)
            screen = page->findChild<ExpressScreen *>();
        if (screen)
            detach(ExpressStart::startBuild(screen->state()), page, QStringLiteral("sweep: build start"));
    });

    // The brief sent to the customer from the design half of "Прототип и дизайн".
    out << overTab(QStringLiteral("brief-sent"), p1, ProjectTabId::Mockups, {}, [](SweepApp &, QWidget *page) {
        if (!click(page, QStringLiteral("mockups.mode.design")))
            return;
        if (auto *screen = page->findChild<DesignScreen *>())
            detach(screen->briefSent(QStringLiteral("https://nolva.example/b/7f3c2a9e")), screen,
                   QStringLiteral("sweep: brief sent"));
    });

    // A new group of the team chat, from its item under the groups.
    out << overTab(
        QStringLiteral("chat-group"), p1, ProjectTabId::Chats, ProjectTabs::chatsTeam(), [](SweepApp &, QWidget *page) {
            auto *contacts = page->findChild<QListWidget *>(QStringLiteral("chat.contacts"));
            if (!contacts)
                return;
            QListWidgetItem *create = nullptr;
            QTest::qWaitFor(
                [&] {
                    const auto found = contacts->findItems(QStringLiteral("Создать группу"), Qt::MatchExactly);
                    create = found.isEmpty() ? nullptr : found.first();
                    return create != nullptr;
                },
                10000);
            if (!create)
                return;
            contacts->scrollToItem(create);
            QTest::mouseClick(contacts->viewport(), Qt::LeftButton, {}, contacts->visualItemRect(create).center());
        });

    // The check of a design against the brief before it is chosen in "Экспресс".
    out << overTab(QStringLiteral("design-brief-check"), p1, ProjectTabId::Express, {},
                   showing<QString>([](SweepApp &, QWidget *page) {
                       return ExpressDesignOps::briefCheck(page, 4, QStringLiteral("вариант B · правка 2"), 3, false);
                   }));
    return out;
}

} // namespace SweepRows
