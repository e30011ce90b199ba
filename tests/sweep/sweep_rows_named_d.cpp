// Dialogs whose buttons show only in a state of their screen: the express
// build run on another machine, the interview's basis and its missing
// topics, a ready analysis of the materials, a day of the stand-up calendar
// and a live conversation with Kelra. Each row brings its screen into that
// state (the service's answer for it, or the demo's own data) and clicks
// the button there.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "services/interviews/kelra_interview.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/standups/standup_texts.h"
#include "support/livekit_room_stand_in.h"
#include "support/stand_in_service.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_window.h"
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"

#include <QAbstractButton>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

namespace SweepRows {

namespace {

// The service answers the GET of `path` with what `change` makes of its answer.
void changeAnswer(SweepApp &app, const QString &path, std::function<void(QJsonObject &)> change)
{
    app.service().setAnswerFilter([path, change](const RecordedRequest &request, StandInAnswer &answer) {
        if (request.method != "GET" || request.path != path || answer.status != 200)
            return;
        QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        change(body);
        answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    });
}

// Reloads "Экспресс" as its refresh button does and waits for `name` to show.
bool reloadedWith(SweepApp &app, QWidget *page, const QString &name)
{
    click(page, QStringLiteral("express.refresh"));
    return app.waitFor([&] {
        const QList<QWidget *> found = page->findChildren<QWidget *>(name);
        return std::any_of(found.cbegin(), found.cend(), [](const QWidget *w) { return w->isVisible(); });
    });
}

// The visible, enabled button `name` under `page`, waited for while the
// requests that lead to it are answered (held ones too).
QAbstractButton *shownButton(SweepApp &app, QWidget *page, const QString &name)
{
    QAbstractButton *found = nullptr;
    app.waitFor([&] {
        found = nullptr;
        for (QAbstractButton *b : page->findChildren<QAbstractButton *>(name))
            if (b->isVisible() && b->isEnabled())
                found = b;
        return found != nullptr;
    });
    return found;
}

// Unfolds the express step `number` by its title, as a user does.
void unfold(SweepApp &app, QWidget *page, int number)
{
    const QString card = QStringLiteral("express.step.%1").arg(number);
    if (page->findChild<QWidget *>(card + QStringLiteral(".body")))
        return;
    auto *frame = page->findChild<QWidget *>(card);
    auto *title = frame ? frame->findChild<QLabel *>(card + QStringLiteral(".title")) : nullptr;
    if (!title)
        return;
    QTest::mouseClick(frame, Qt::LeftButton, {}, title->mapTo(frame, title->rect().center()));
    app.waitFor([&] { return page->findChild<QWidget *>(card + QStringLiteral(".body")) != nullptr; });
}

// The materials of the second project with an analysis done and waiting for
// the decisions: two documents and two proposed changes.
void analysisReady(QJsonObject &body)
{
    QJsonArray materials = body.value("materials").toArray();
    for (qsizetype i = 0; i < materials.size(); ++i) {
        QJsonObject m = materials.at(i).toObject();
        if (m.value("id") == QLatin1String("m1"))
            m.insert("review",
                     QJsonObject{{"action", "main"},
                                 {"kind", "brief"},
                                 {"relevance", "yes"},
                                 {"summary", "Бриф на учёт склада: приход, расход и остатки по точкам"}});
        else if (m.value("id") == QLatin1String("m2"))
            m.insert("review",
                     QJsonObject{{"action", "reference"},
                                 {"kind", "correspondence"},
                                 {"relevance", "yes"},
                                 {"summary", "Договорённости о доставке между складами"}});
        materials[i] = m;
    }
    body.insert("materials", materials);
    body.insert("run", QJsonObject{{"id", "run-2"}, {"state", "ready"}, {"document_ids", QJsonArray{"m1", "m2"}}});
    body.insert("proposals",
                QJsonArray{QJsonObject{{"id", "pr-1"},
                                       {"target", "brd"},
                                       {"kind", "add"},
                                       {"text", "Учитывать перемещения между складами отдельной операцией"},
                                       {"sources", QJsonArray{"Бриф заказчика.pdf"}}},
                           QJsonObject{{"id", "pr-2"},
                                       {"target", "brd"},
                                       {"kind", "contradiction"},
                                       {"text", "В брифе доставка раз в день, в переписке — дважды"},
                                       {"sources", QJsonArray{"Бриф заказчика.pdf", "Переписка о доставке"}}}});
}

} // namespace

QList<SweepRow> namedDialogsD()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");

    // The build of the express version runs on another machine; it is taken over here.
    out << overTab(QStringLiteral("express-takeover"), p1, ProjectTabId::Express, {}, [](SweepApp &app, QWidget *page) {
        changeAnswer(app, QStringLiteral("/api/projects/p1/express"), [](QJsonObject &body) {
            QJsonObject version = body.value("version").toObject();
            version.insert("device_id", "device-office-desktop");
            QJsonObject build = version.value("build").toObject();
            build.insert("commit_sha", "9c1e4b7a2f3d5e6c8b0a1d2e3f4a5b6c7d8e9f01");
            version.insert("build", build);
            body.insert("version", version);
        });
        if (reloadedWith(app, page, QStringLiteral("express.build.takeover")))
            click(page, QStringLiteral("express.build.takeover"));
    });

    // The interview found nothing open but topics the prototype still needs.
    out << overTab(QStringLiteral("interview-clarification"), p1, ProjectTabId::Express, {},
                   [](SweepApp &app, QWidget *page) {
                       changeAnswer(app, QStringLiteral("/api/projects/p1/express"), [](QJsonObject &body) {
                           QJsonObject interview = body.value("interview").toObject();
                           interview.insert("missing_for_design", QJsonArray{"Права", "Интеграции"});
                           body.insert("interview", interview);
                       });
                       unfold(app, page, 1);
                       if (reloadedWith(app, page, QStringLiteral("express.interview.clarify")))
                           click(page, QStringLiteral("express.interview.clarify"));
                   });

    // The answer a topic of the interview's basis rests on.
    out << overTab(QStringLiteral("interview-source"), p1, ProjectTabId::Express, {}, [](SweepApp &app, QWidget *page) {
        unfold(app, page, 1);
        auto *rows = page->findChild<QWidget *>(QStringLiteral("express.interview.matrix.rows"));
        if (rows && !rows->isVisible())
            click(page, QStringLiteral("express.interview.matrix.toggle"));
        click(page, QStringLiteral("express.interview.source.goal"));
    });

    // "Применить…" of an analysis of the materials waiting for the decisions,
    // in the wizard that «Разбор материалов» of "Файлы" opens.
    {
        SweepRow row = overTab(QStringLiteral("materials-confirm"), QStringLiteral("p2"), ProjectTabId::Files, {}, {});
        row.open = [](SweepApp &app) -> QWidget * {
            QWidget *page = app.selectTab(QStringLiteral("p2"), ProjectTabId::Files);
            if (!page)
                return nullptr;
            changeAnswer(app, QStringLiteral("/api/projects/p2/materials"), analysisReady);
            QWidget *wizard = clickOpen(page, QStringLiteral("files.materials"), QStringLiteral("dialog/materials"));
            if (!wizard)
                return nullptr;
            return app.opened([&] { click(wizard, QStringLiteral("materials.apply")); });
        };
        out << row;
    }

    // A day of the stand-ups' calendar with a task due: today in the month.
    {
        SweepRow row;
        row.name = QStringLiteral("dialog/standup-day");
        row.kind = SweepKind::Dialog;
        row.open = [](SweepApp &app) -> QWidget * {
            app.root();
            QWidget *page = StandupPages::teams();
            StandupUi::push(page);
            if (!click(page, QStringLiteral("calendar.view.month")))
                return nullptr;
            // The grid is built anew as the calendar loads: today's cell once it shows its items.
            const QString name = QStringLiteral("calendar.cell.") + StandupTexts::key(QDate::currentDate());
            QWidget *cell = nullptr;
            app.waitFor([&] {
                for (QWidget *w : page->findChildren<QWidget *>(name))
                    if (w->isVisible() && w->findChild<QWidget *>(QStringLiteral("calendar.chip")))
                        cell = w;
                return cell != nullptr;
            });
            if (!cell)
                return nullptr;
            // A spot of the cell itself, not one of its items.
            return app.opened(
                [&] { QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(cell->width() - 3, cell->height() - 3)); });
        };
        row.close = [](SweepApp &app, QWidget *shown) {
            if (shown && shown->isVisible())
                QTest::keyClick(shown, Qt::Key_Escape);
            RootNavigator *navigator = app.root()->navigator();
            while (navigator->depth() > 1)
                navigator->pop();
        };
        out << row;
    }

    // «Закончить» of a conversation with Kelra, started from the lobby of
    // "Интерактивное интервью"; the meeting room is the in-process stand-in.
    {
        SweepRow row = overTab(QStringLiteral("kelra-finish"), p1, ProjectTabId::KelraInterview, {}, {});
        row.open = [](SweepApp &app) -> QWidget * {
            QWidget *page = app.selectTab(QStringLiteral("p1"), ProjectTabId::KelraInterview);
            if (!page)
                return nullptr;
            auto script = std::make_shared<LiveKitRoomStandIn::Script>();
            SfuConference::setRoomFactory(
                [script] { return std::unique_ptr<SfuRoom>(std::make_unique<LiveKitRoomStandIn>(script)); });
            QAbstractButton *start = shownButton(app, page, QStringLiteral("kelra.start"));
            if (!start)
                return nullptr;
            start->click();
            QAbstractButton *finish = shownButton(app, page, QStringLiteral("kelra.finish"));
            if (!finish)
                return nullptr;
            return app.opened([finish] { finish->click(); });
        };
        row.close = [](SweepApp &, QWidget *shown) {
            if (shown && shown->isVisible())
                QTest::keyClick(shown, Qt::Key_Escape);
            // The conversation ends as its own «Закончить» ends it (its requests may be held).
            KelraInterviewCall *call = KelraInterviewCall::instance();
            if (call->active())
                detach(call->finish(), call, QStringLiteral("sweep: kelra finish"));
            SfuConference::setRoomFactory([] { return LiveKitClient::makeRoom(); });
        };
        out << row;
    }
    return out;
}

} // namespace SweepRows
