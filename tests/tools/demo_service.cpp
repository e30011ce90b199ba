#include "demo_service.h"

#include "support/interview_stand_in.h"
#include "support/stand_in_service.h"
#include "support/standup_stand_in.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace {

QJsonObject items(const QJsonArray &list)
{
    return QJsonObject{{"items", list}};
}

// Demo times are counted back from the moment the stand-in started.
QString ago(qint64 minutes)
{
    static const QDateTime start = QDateTime::currentDateTimeUtc();
    return start.addSecs(-60 * minutes).toString(Qt::ISODate);
}

const QJsonObject me{
    {"id", "u-demo"},
    {"email", "demo@nolva.local"},
    {"name", "Демо Пользователь"},
    {"full_name", "Демо Пользователь"},
    {"express", true},
    // The demo shows what a platform administrator sees ("Интерактивное интервью").
    {"platform_admin", true},
};

QJsonObject projectRecord(const QString &id, const QString &name, const QString &slug, const QString &flow, int stage,
                          const QString &stageName, const QString &description)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"slug", slug},
                       {"stage", stage},
                       {"stage_name", stageName},
                       {"stages_total", 6},
                       {"flow", flow},
                       {"wg_role", "owner"},
                       {"func", "ba"},
                       {"func_label", "Аналитик"},
                       {"status", "active"},
                       {"workgroup", "wg-demo"},
                       {"workgroup_id", "wg-demo"},
                       {"created_at", ago(60 * 24 * 12)},
                       {"description", description},
                       {"my", QJsonObject{{"permission", "edit"}, {"func", "ba"}}}};
}

const QJsonObject shop
    = projectRecord("p1", "Магазин цветов", "flowers", "express", 2, "Сборка", "Интернет-магазин с доставкой");
const QJsonObject stock
    = projectRecord("p2", "Учёт склада", "stock", "classic", 3, "План", "Складской учёт для малого бизнеса");

// Projects beyond the two, "p3" on: classic ones answering as the stock.
int &extraProjects()
{
    static int count = 0;
    return count;
}

bool knownProject(const QString &id)
{
    bool ok = false;
    const int n = id.mid(1).toInt(&ok);
    return ok && n >= 1 && n <= 2 + extraProjects() && id == QStringLiteral("p%1").arg(n);
}

QJsonObject projectById(const QString &id)
{
    if (id == QLatin1String("p1"))
        return shop;
    if (id == QLatin1String("p2"))
        return stock;
    return projectRecord(id, QStringLiteral("Склад ") + id.mid(1), QStringLiteral("stock-") + id.mid(1), "classic", 3,
                         "План", "Складской учёт для малого бизнеса");
}

QJsonArray allProjects()
{
    QJsonArray list{shop, stock};
    for (int n = 3; n <= 2 + extraProjects(); ++n)
        list.append(projectById(QStringLiteral("p%1").arg(n)));
    return list;
}

QJsonArray members()
{
    return QJsonArray{QJsonObject{{"id", "u-demo"},
                                  {"full_name", "Демо Пользователь"},
                                  {"email", "demo@nolva.local"},
                                  {"func", "ba"},
                                  {"permission", "edit"}},
                      QJsonObject{{"id", "u-anna"},
                                  {"full_name", "Анна Петрова"},
                                  {"email", "anna@nolva.local"},
                                  {"func", "developer"},
                                  {"permission", "edit"}},
                      QJsonObject{{"id", "u-oleg"},
                                  {"full_name", "Олег Смирнов"},
                                  {"email", "oleg@nolva.local"},
                                  {"func", "client"},
                                  {"permission", "comment"}}};
}

// ---- "Управление" ----

// The work group: the members of the projects and one person who is in none.
QJsonArray workgroupMembers()
{
    QJsonArray people;
    for (const QJsonValue &m : members())
        people << QJsonObject{{"email", m.toObject().value("email")}, {"full_name", m.toObject().value("full_name")}};
    people << QJsonObject{{"email", "irina@nolva.local"}, {"full_name", "Ирина Ковалёва"}};
    return people;
}

QJsonArray projectInvites()
{
    return QJsonArray{QJsonObject{{"id", "inv-demo-1"},
                                  {"email", "designer@example.com"},
                                  {"func", "developer"},
                                  {"invited_by", "Демо Пользователь"},
                                  {"expires_at", QDateTime::currentDateTimeUtc().addDays(14).toString(Qt::ISODate)},
                                  {"url", "https://nolva.ru/invite/demo-1"}}};
}

QJsonObject docsResetPreview()
{
    return QJsonObject{{"documents", QJsonArray{QJsonObject{{"title", "BRD"}}, QJsonObject{{"title", "ФТ"}}}},
                       {"components", QJsonArray{QJsonObject{{"name", "Витрина"}}}},
                       {"components_kept", QJsonArray{QJsonObject{{"name", "API заказов"}}}},
                       {"mockups", 2},
                       {"designs", 1},
                       {"briefs", 0},
                       {"questions", 4}};
}

// Attaching finds people of the work group; everybody else gets an invitation.
StandInAnswer attachAnswer(const RecordedRequest &request)
{
    const QString email = QJsonDocument::fromJson(request.body).object().value("email").toString();
    for (const QJsonValue &p : workgroupMembers())
        if (p.toObject().value("email").toString() == email)
            return StandInAnswer::json(200, QJsonObject{{"name", p.toObject().value("full_name")}});
    return StandInAnswer::json(
        409, QJsonObject{{"detail", "Человек не состоит в рабочей группе"}, {"code", "NOT_IN_WORKGROUP"}});
}

// ---- "Экспресс" ----

QString expressPlan()
{
    return QStringLiteral("# План\n\n## Версия 1\n\n"
                          "1. [x] Каталог букетов\n   проверка: npm test -- catalog\n"
                          "2. [x] Карточка букета\n   проверка: npm test -- card\n"
                          "3. [ ] Корзина и оформление заказа\n   проверка: npm test -- cart\n"
                          "4. [ ] Оплата картой\n   проверка: npm test -- payment\n"
                          "5. [ ] Доставка по городу\n   проверка: npm test -- delivery\n");
}

// The critic of a demo document: a review with findings waiting for a decision.
QJsonObject criticDetail(const QString &document, const QString &type, const QString &title)
{
    const QJsonArray findings{QJsonObject{{"id", document + "-f1"},
                                          {"number", 1},
                                          {"severity", "stop"},
                                          {"severity_title", "стоп-фактор"},
                                          {"category_title", "Полнота"},
                                          {"title", "Не описан возврат оплаты"},
                                          {"place", "Раздел «Оплата»"},
                                          {"detail", "Нет сценария отмены заказа после оплаты"},
                                          {"question", "Как возвращать деньги при отмене заказа?"},
                                          {"state", "open"}},
                              QJsonObject{{"id", document + "-f2"},
                                          {"number", 2},
                                          {"severity", "risk"},
                                          {"severity_title", "риск"},
                                          {"title", "Доставка в тот же день не ограничена по времени заказа"},
                                          {"state", "unverified"}},
                              QJsonObject{{"id", document + "-f3"},
                                          {"number", 3},
                                          {"severity", "advice"},
                                          {"severity_title", "совет"},
                                          {"title", "Уточнить названия букетов"},
                                          {"state", "fixed"}}};
    return QJsonObject{
        {"document_id", document},
        {"can_edit", true},
        {"document", QJsonObject{{"type", type}, {"title", title}, {"version", 2}, {"stage_title", "Требования"}}},
        {"review",
         QJsonObject{{"id", document + "-r1"},
                     {"score", 6},
                     {"verdict", "Годится после правок"},
                     {"summary", "Основной путь покупателя описан; возврат и сроки доставки нет."},
                     {"pending", 2},
                     {"subject_version", 2},
                     {"finished_at", ago(90)},
                     {"counts", QJsonObject{{"stop", 1}, {"risk", 1}, {"advice", 1}}},
                     {"good", QJsonArray{"Каталог и корзина описаны полно"}}}},
        {"rounds", QJsonObject{{"used", 0}, {"max", 3}}},
        {"findings", findings},
        {"history",
         QJsonArray{QJsonObject{{"kind", "review"},
                                {"state", "done"},
                                {"score", 6},
                                {"verdict", "Годится после правок"},
                                {"subject_version", 2},
                                {"created_at", ago(90)}}}}};
}

QJsonObject criticSummary(const QString &document)
{
    QJsonObject summary = criticDetail(document, {}, {});
    for (const char *key : {"document", "findings", "history"})
        summary.remove(QLatin1String(key));
    return summary;
}

// The customer's answer the interview's basis cites.
const char *const expressTurn = "5b0c7e2a-3d41-4f8e-9a6b-1c2d3e4f5a6b";

QJsonObject expressTurnRecord()
{
    return QJsonObject{{"title", "Ответ заказчика"},
                       {"author", "Анна Петрова"},
                       {"text",
                        "Покупатели — жители города, которые заказывают букет к празднику с телефона. "
                        "Главное — успеть доставить в тот же день, поэтому заказы после 18:00 переносим "
                        "на утро и говорим об этом при оформлении."},
                       {"created_at", ago(240)}};
}

// The finished interview of the express version, with what each topic rests on.
QJsonObject expressInterview()
{
    const QString turn = QStringLiteral("turn:") + QLatin1String(expressTurn);
    const QJsonObject matrix{
        {"goal",
         QJsonObject{{"state", "confirmed"}, {"value", "Заказ букета с доставкой в тот же день"}, {"source", turn}}},
        {"users",
         QJsonObject{{"state", "confirmed"}, {"value", "Жители города, заказывают с телефона"}, {"source", turn}}},
        {"scenario", QJsonObject{{"state", "assumed"}, {"value", "Каталог → корзина → оплата картой → доставка"}}}};
    return QJsonObject{{"session_id", "s-demo-1"}, {"open_questions", 0}, {"state", "done"}, {"matrix", matrix}};
}

QJsonObject expressRecord()
{
    const QJsonObject brief{{"version", 2},
                            {"updated_at", ago(180)},
                            {"content_md",
                             "# Магазин цветов\n\nПокупатель выбирает букет, оплачивает картой и "
                             "получает доставку по городу в тот же день.\n\n- каталог букетов\n"
                             "- корзина и оформление заказа\n- оплата картой\n- доставка"}};
    const QJsonObject build{{"state", "blocked"},
                            {"done", 2},
                            {"total", 5},
                            {"current", "3. Корзина и оформление заказа"},
                            {"last_command", "npm test -- cart"},
                            {"plan_md", expressPlan()},
                            {"questions", QJsonArray{"Сколько дней хранить брошенную корзину?"}}};
    return QJsonObject{{"readiness", QJsonObject{{"step", "building"}, {"action", "ответьте на вопрос сборки"}}},
                       {"version",
                        QJsonObject{{"number", 1},
                                    {"state", "building"},
                                    {"attempt_id", "a-demo-1"},
                                    {"revision", "r-demo-1"},
                                    {"agents", 1},
                                    {"build", build}}},
                       {"interview", expressInterview()},
                       {"original_idea", "Интернет-магазин цветов с доставкой по городу"},
                       {"branch", "express"},
                       {"critic", criticSummary("d-brief")},
                       {"brief", brief}};
}

QJsonObject buildQuestions()
{
    return items({QJsonObject{{"key", "cart-days"},
                              {"text", "Сколько дней хранить брошенную корзину?"},
                              {"answer", ""},
                              {"attempt_id", "a-demo-1"},
                              {"revision", "r-demo-1"}},
                  QJsonObject{{"key", "currency"}, {"text", "В какой валюте цены?"}, {"answer", "в рублях"}}});
}

// ---- "ИИ-мастер" ----

QJsonObject phase(const QString &key, int stage, const QString &title, const QString &summary, const QString &state,
                  const QStringList &blocks)
{
    return QJsonObject{{"key", key},         {"stage", stage}, {"title", title},
                       {"summary", summary}, {"state", state}, {"blocks", QJsonArray::fromStringList(blocks)},
                       {"can_act", true}};
}

// A phase on which another member of the team acts.
QJsonObject acting(QJsonObject phase, const QString &role)
{
    phase.insert("can_act", false);
    phase.insert("actor", role);
    return phase;
}

// The requirements phase with its two documents: the requirements in review
// after eight versions, the signed business requirements.
QJsonObject requirementsPhase()
{
    QJsonObject requirements
        = phase("requirements", 2, "Требования", "BRD и ТЗ согласованы с заказчиком", "done", {"documents"});
    requirements.insert("documents",
                        QJsonArray{QJsonObject{{"id", "d-srs"},
                                               {"type", "client_tz"},
                                               {"label", "ТЗ"},
                                               {"exists", true},
                                               {"status", "pending_review"},
                                               {"version", 8},
                                               {"source", "ai"},
                                               {"how", QJsonArray{"generate", "upload"}}},
                                   QJsonObject{{"id", "d-brd"},
                                               {"type", "brd"},
                                               {"label", "Бизнес-требования"},
                                               {"exists", true},
                                               {"status", "signed"},
                                               {"version", 2},
                                               {"source", "upload"}}});
    return requirements;
}

// The versions of the requirements, newest first: eight rounds with the
// customer, each one audited against the customer's answers.
QJsonObject documentVersions()
{
    static const char *const rounds[][3] = {
        {"Сроки", "шесть недель вместо восьми", "Сроки первой версии"},
        {"Оплата", "картой курьеру при получении", "Оплата при получении"},
        {"Доставка", "за два часа по городу", "Зона доставки"},
        {"Каталог", "фильтр по цене и поводу", "Поиск букетов"},
        {"Корзина", "хранится три дня", "Брошенная корзина"},
        {"Роли", "флорист видит только свои заказы", "Права флористов"},
        {"Уведомления", "СМС о доставке", "Как сообщать о заказе"},
    };
    QJsonArray versions;
    for (int v = 8; v >= 2; --v) {
        const auto &round = rounds[v - 2];
        const QJsonObject audit{
            {"state", "done"},
            {"summary", QStringLiteral("Раздел «%1» сверен с ответами заказчика.").arg(round[0])},
            {"questions_contradicted", v == 8 ? QJsonArray{"Сроки первой версии"} : QJsonArray{}},
            {"questions_answered", QJsonArray{round[2]}},
            {"changes", QJsonArray{QJsonObject{{"kind", "changed"}, {"section", round[0]}, {"what", round[1]}}}}};
        versions << QJsonObject{
            {"version", v},
            {"source_label", v % 2 ? "Файл" : "ИИ"},
            {"author", "Анна"},
            {"created_at", QStringLiteral("2026-01-%1T10:00:00").arg(v + 6, 2, 10, QLatin1Char('0'))},
            {"audit", audit}};
    }
    versions << QJsonObject{
        {"version", 1}, {"source_label", "ИИ"}, {"author", "Агент"}, {"created_at", "2026-01-07T09:00:00"}};
    return items(versions);
}

QJsonObject wizardRecord()
{
    const QJsonArray phases{
        phase("idea", 1, "Идея", "Что за продукт и для кого", "done", {"interview"}),
        requirementsPhase(),
        phase("plan", 3, "План", "Эпики, задачи и смета", "current", {"prep", "estimate"}),
        acting(phase("development", 4, "Разработка", "Задачи делаются и проверяются", "upcoming", {"coding", "review"}),
               "developer"),
        acting(phase("acceptance", 5, "Приёмка", "Заказчик принимает версию", "upcoming", {"conclusion"}), "client"),
        phase("launch", 6, "Запуск", "Продукт выходит к пользователям", "upcoming", {"repo"}),
    };
    return QJsonObject{{"team", true},
                       {"phases", phases},
                       {"current_phase", "plan"},
                       {"stage", 3},
                       {"stage_name", "План"},
                       {"next_stage_name", "Разработка"},
                       {"actions", QJsonObject{{"prep", true}}},
                       {"hint",
                        QJsonObject{{"text", "Проверьте эпики и задачи, затем подпишите смету"},
                                    {"target", QJsonObject{{"route", "tasks"}}}}}};
}

QJsonObject prepRuns()
{
    return items({QJsonObject{{"id", "run-1"},
                              {"state", "ok"},
                              {"created_at", ago(240)},
                              {"summary", QJsonObject{{"epics", 3}, {"tasks", 9}}}}});
}

// ---- Tasks and estimate ----

QJsonObject epics()
{
    auto task = [](const QString &id, const QString &title, const QString &status, bool available = false) {
        QJsonObject t{{"id", id}, {"title", title}, {"status", status}};
        if (available)
            t.insert("available", true);
        return t;
    };
    return QJsonObject{
        {"totals", QJsonObject{{"epics_done", 1}, {"epics", 3}, {"tasks_done", 4}, {"tasks", 9}, {"progress", 44}}},
        {"epics",
         QJsonArray{
             QJsonObject{{"id", "E1"},
                         {"title", "Справочник товаров"},
                         {"status", "done"},
                         {"tasks_done", 3},
                         {"tasks_total", 3},
                         {"review", QJsonObject{{"verdict", "accepted"}, {"source", "full"}}},
                         {"tasks",
                          QJsonArray{task("T1", "Список товаров", "done"), task("T2", "Карточка товара", "done"),
                                     task("T3", "Импорт из таблицы", "done")}}},
             QJsonObject{{"id", "E2"},
                         {"title", "Приход и расход"},
                         {"status", "inprogress"},
                         {"tasks_done", 1},
                         {"tasks_total", 4},
                         {"review", QJsonObject{{"verdict", "rework"}}},
                         {"tasks",
                          QJsonArray{task("T4", "Накладная прихода", "done"), task("T5", "Списание", "inprogress"),
                                     task("T6", "Перемещение между складами", "todo", true),
                                     task("T7", "Инвентаризация", "todo")}}},
             QJsonObject{
                 {"id", "E3"},
                 {"title", "Отчёты"},
                 {"status", "todo"},
                 {"tasks_done", 0},
                 {"tasks_total", 2},
                 {"tasks",
                  QJsonArray{task("T8", "Остатки на дату", "todo", true), task("T9", "Оборот за период", "todo")}}}}}};
}

QJsonObject releases()
{
    return QJsonObject{{"items",
                        QJsonArray{QJsonObject{{"version", 1},
                                               {"state", "ready"},
                                               {"epics", QJsonArray{"E1"}},
                                               {"notes_md", "## Что нового\n- Справочник товаров"}}}},
                       {"candidates", QJsonArray{QJsonObject{{"id", "E2"}}}}};
}

QJsonObject taskRecord(const QString &id)
{
    return QJsonObject{
        {"task", QJsonObject{{"id", id}, {"title", "Списание"}, {"status", "inprogress"}}},
        {"epic", QJsonObject{{"id", "E2"}, {"title", "Приход и расход"}, {"goal", "Движение товара видно в учёте"}}},
        {"section_md", "### Списание\nКладовщик списывает испорченный товар с указанием причины."},
        {"acceptance",
         QJsonArray{QJsonObject{{"criterion", "Остаток уменьшается на списанное количество"}},
                    QJsonObject{{"statement", "Причина списания видна в журнале"}}}},
        {"prerequisites", QJsonArray{QJsonObject{{"id", "T1"}, {"title", "Список товаров"}, {"status", "done"}}}},
        {"requirements",
         QJsonArray{QJsonObject{
             {"id", "FR-5"},
             {"statement", "Списание товара с причиной"},
             {"sources",
              QJsonArray{QJsonObject{{"document_id", "d-srs"}, {"document_title", "ТЗ"}, {"section", "3.4"}}}}}}}};
}

QJsonObject estimateRecord()
{
    auto row = [](const QString &title, double hours, const QString &description) {
        return QJsonObject{{"title", title}, {"hours", hours}, {"description", description}};
    };
    const QJsonArray rows{row("Справочник товаров", 24, "Список, карточка, импорт"),
                          row("Приход и расход", 40, "Накладные, списание, перемещение"),
                          row("Отчёты", 16, "Остатки и оборот")};
    const QJsonObject main{{"id", "est-1"},
                           {"version", 1},
                           {"status", "draft"},
                           {"title", "Смета на разработку"},
                           {"rate", 3000},
                           {"rows", rows},
                           {"totals", QJsonObject{{"hours", 80}, {"price", 240000}}},
                           {"assumptions", QJsonArray{"Дизайн берём из готового набора", "Один склад на старте"}}};
    return QJsonObject{
        {"can_manage", true},
        {"ready", true},
        {"addenda", QJsonArray{}},
        {"main", main},
        {"basis",
         QJsonObject{{"epics", 3},
                     {"tasks", 9},
                     {"documents", QJsonArray{QJsonObject{{"id", "d-srs"}, {"title", "ТЗ"}, {"version", 2}}}}}}};
}

// ---- Journal and chats ----

QJsonObject activity()
{
    const QList<std::tuple<QString, QString, QString, QString, QString>> entries{
        {"Анна Петрова", "developer", "task.done", "закрыла задачу", "Накладная прихода"},
        {"Демо Пользователь", "ba", "estimate.updated", "обновил смету", "Смета на разработку v1"},
        {"Олег Смирнов", "client", "doc.signed", "подписал документ", "ТЗ v2"},
        {"Демо Пользователь", "ba", "doc.updated", "обновил документ", "BRD v3"},
        {"", "", "prep.finished", "подготовка плана закончилась", "3 эпика, 9 задач"},
    };
    QJsonArray list;
    int id = 100;
    qint64 minutes = 15;
    for (const auto &[actor, role, action, label, detail] : entries) {
        list.append(QJsonObject{{"id", id--},
                                {"created_at", ago(minutes)},
                                {"actor", actor},
                                {"actor_role", role},
                                {"action", action},
                                {"label", label},
                                {"detail", detail}});
        minutes += 95;
    }
    return items(list);
}

QJsonObject chatMessages(const QString &channel)
{
    if (!channel.isEmpty() && channel != QLatin1String("general"))
        return items({QJsonObject{{"id", "m-" + channel},
                                  {"author_id", "u-anna"},
                                  {"author", "Анна Петрова"},
                                  {"body", "Посмотрю сегодня"},
                                  {"created_at", ago(50)}}});
    return items({QJsonObject{{"id", "m1"},
                              {"author_id", "u-oleg"},
                              {"author", "Олег Смирнов"},
                              {"body", "Когда можно будет посмотреть корзину?"},
                              {"created_at", ago(130)}},
                  QJsonObject{{"id", "m2"},
                              {"author_id", "u-anna"},
                              {"author", "Анна Петрова"},
                              {"body", "Сегодня вечером покажу по ссылке"},
                              {"created_at", ago(120)}}});
}

QJsonObject chatChannels()
{
    return items({QJsonObject{{"id", "dm-u-anna"},
                              {"kind", "dm"},
                              {"members", QJsonArray{QJsonObject{{"id", "u-demo"}}, QJsonObject{{"id", "u-anna"}}}}}});
}

QJsonObject chatCommands()
{
    return items({QJsonObject{{"command", "/status"}, {"args", ""}, {"description", "Состояние проекта"}}});
}

// ---- Environment ----

// Product versions of a demo project: one released with its build and
// files, one fixed by the express build.
QJsonObject demoArtifacts()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject released{
        {"id", "ver-2"},
        {"label", "v2"},
        {"git_tag", "v2"},
        {"commit_sha", "4f1c2d9e8b7a"},
        {"source", "release"},
        {"created_at", now.addDays(-2).toString(Qt::ISODate)},
        {"build",
         QJsonObject{{"state", "done"},
                     {"tag", "v2"},
                     {"builds",
                      QJsonArray{QJsonObject{{"component", "web"}, {"target", "linux"}, {"outcome", "success"}},
                                 QJsonObject{{"component", "app"}, {"target", "android"}, {"outcome", "success"}}}},
                     {"images", QJsonObject{{"web", "registry.demo/shop-web:v2"}}}}},
        {"artifacts",
         QJsonArray{
             QJsonObject{
                 {"id", "art-apk"},
                 {"kind", "build"},
                 {"title", "Приложение для Android"},
                 {"file_name", "shop-v2.apk"},
                 {"size", 18874368},
                 {"links",
                  QJsonArray{QJsonObject{
                      {"id", "lnk-1"}, {"url", "https://demo.nolva.test/d/lnk-1"}, {"active", true}, {"opens", 3}}}}},
             QJsonObject{{"id", "art-pdf"},
                         {"kind", "promo_pdf"},
                         {"title", "Презентация для заказчика"},
                         {"variant", 1},
                         {"accepted", true},
                         {"file_name", "shop-v2.pdf"},
                         {"size", 2411724}},
             QJsonObject{{"id", "art-video"},
                         {"kind", "promo_video"},
                         {"title", "Видео: продающее · вертикальное 9:16"},
                         {"variant", 1},
                         {"note", "Ролик для соцсетей: букет за три касания"},
                         {"meta",
                          QJsonObject{{"brief", "Ролик для соцсетей: букет за три касания"},
                                      {"purpose", "selling"},
                                      {"orientation", "vertical"}}},
                         {"file_name", "video-v1.mp4"},
                         {"size", 7340032}}}},
        {"docs", QJsonArray{QJsonObject{{"id", "doc-spec"}, {"title", "Техническое задание"}, {"version", 4}}}}};
    const QJsonObject express{{"id", "ver-1"},
                              {"label", "v1"},
                              {"commit_sha", "a91b7c3"},
                              {"source", "express"},
                              {"express_state", "ready"},
                              {"created_at", now.addDays(-9).toString(Qt::ISODate)},
                              {"build_report_md", "## Что собрано\n\nВитрина и корзина работают."},
                              {"build_report_fixed", true}};
    return {{"versions", QJsonArray{released, express}}, {"storage", "s3"}};
}

QJsonObject devEnvironment()
{
    return QJsonObject{{"components", QJsonArray{QJsonObject{{"name", "web"}, {"path", "."}, {"port", 3000}}}},
                       {"notes", QJsonArray{"База данных поднимается в контейнере рядом с приложением"}}};
}

QJsonObject toolchain()
{
    return items({QJsonObject{{"key", "git"},
                              {"label", "git"},
                              {"command", QJsonArray{"git", "--version"}},
                              {"min_version", "2.25"},
                              {"install", QJsonObject{{"linux", "sudo apt install git"}}}},
                  QJsonObject{{"key", "node"},
                              {"label", "Node.js"},
                              {"command", QJsonArray{"node", "--version"}},
                              {"min_version", "20"},
                              {"required", false},
                              {"install", QJsonObject{{"linux", "sudo apt install nodejs"}}}}});
}

QJsonObject demoOverview(const QString &project)
{
    return QJsonObject{
        {"enabled", true},
        {"items",
         QJsonArray{QJsonObject{{"component", "web"}, {"url", "https://" + project + "-web.demo.nolva.local"}}}}};
}

// ---- Routing ----

// The documents-from-code task: the idea is written, one web interface.
QJsonObject codeDocsTask()
{
    return QJsonObject{{"prompt", "Прочитай код магазина и восстанови документы проекта."},
                       {"about", "Магазин цветов с доставкой"},
                       {"existing", QJsonArray{"idea"}},
                       {"zero_missing", false},
                       {"design_brief", false},
                       {"screens", false},
                       {"ui_kinds", QJsonArray{"web"}},
                       {"prototype", QJsonObject{{"prompt", "Собери мокап по экранам компонента."}}}};
}

// The project's materials: two uploads waiting for analysis and one
// analysed earlier, for the materials wizard.
QJsonObject materialsPayload()
{
    const QJsonObject archived{{"decided_action", "reference"}, {"summary", "Прайс поставщика на весну"}};
    return QJsonObject{
        {"materials",
         QJsonArray{QJsonObject{{"id", "m1"},
                                {"title", "Бриф заказчика.pdf"},
                                {"state", "new"},
                                {"chars", 18400},
                                {"path", "uploads/brief.pdf"}},
                    QJsonObject{{"id", "m2"}, {"title", "Переписка о доставке"}, {"state", "changed"}, {"chars", 5200}},
                    QJsonObject{{"id", "m3"},
                                {"title", "Прайс поставщика"},
                                {"state", "done"},
                                {"chars", 2100},
                                {"review", archived}}}},
        {"run",
         QJsonObject{{"id", "run-1"},
                     {"state", "applied"},
                     {"document_ids", QJsonArray{"m3"}},
                     {"result", QJsonObject{{"archived", 1}, {"summarized", 1}}}}},
        {"actions", QJsonObject{{"reference", "В свод"}, {"archive", "В архив"}, {"keep", "Оставить целиком"}}},
        {"drafts", QJsonArray{}},
        {"missing", QJsonArray{}},
        {"building", QJsonArray{}},
        {"can_act", true},
        {"summary_document_id", "doc-digest"},
        {"pending", 2}};
}

// What the service reports after writing the documents from code.
QJsonObject codeDocsSaved(const QJsonObject &body)
{
    static const QHash<QString, QString> titles{{"brd", "Бизнес-требования"},
                                                {"frs", "Функциональные требования"},
                                                {"srs", "Требования к системе"},
                                                {"screens", "Экраны и навигация"},
                                                {"design", "Визуальный стиль"}};
    const QJsonObject docs = body.value("docs").toObject();
    QJsonArray created;
    for (auto it = docs.begin(); it != docs.end(); ++it)
        if (titles.contains(it.key()))
            created.append(QJsonObject{{"title", titles.value(it.key())}, {"type", it.key()}});
    QJsonArray components;
    for (const QJsonValue &c : body.value("components").toArray())
        components.append(QJsonObject{{"id", "c-" + c.toObject().value("name").toString()},
                                      {"name", c.toObject().value("name").toString()}});
    return QJsonObject{{"created", created},
                       {"questions", body.value("questions").toArray().size()},
                       {"components", components},
                       {"design_brief", body.contains("tokens") || docs.contains("design")},
                       {"idea", docs.contains("idea")}};
}

// The requirements document the estimate rests on, with its sections, and
// its contradictions with the customer's answers.
QJsonObject demoDocument()
{
    return QJsonObject{{"id", "d-srs"},
                       {"title", "ТЗ"},
                       {"type", "srs"},
                       {"status", "pending_review"},
                       {"version", 2},
                       {"content_md",
                        QStringLiteral("# Техническое задание\n\nМагазин цветов с доставкой.\n\n"
                                       "# Заказчик\n\n## Роли\n\nВладелец и флористы.\n\n"
                                       "# Исполнитель\n\n## Роли\n\nРазработчик и аналитик.\n\n"
                                       "## Сроки\n\nПервая версия — за шесть недель.\n")}};
}

QJsonObject demoContradictions()
{
    return items({QJsonObject{{"id", "c-1"},
                              {"state", "open"},
                              {"question", "Сроки первой версии"},
                              {"answer", "Нужно к 8 марта, за четыре недели"},
                              {"explanation", "Первая версия — за шесть недель"},
                              {"suggested_question", "Можно ли сдвинуть запуск на неделю после 8 марта?"}},
                  QJsonObject{{"id", "c-2"},
                              {"state", "accepted"},
                              {"question", "Оплата при получении"},
                              {"answer", "Только онлайн"},
                              {"explanation", "Оплата картой курьеру"},
                              {"note", "Заказчик уточнил устно — документ верен"},
                              {"decided_by", "Аналитик"}}});
}

using Answer = std::function<QJsonValue(const QString &project, const RecordedRequest &request)>;

// The files tab's documents: a text document in review, an approved upload,
// one being written and an archived material.
QJsonObject demoDocuments()
{
    return items({
        QJsonObject{{"id", "d-srs"},
                    {"title", "ТЗ"},
                    {"type", "client_tz"},
                    {"status", "pending_review"},
                    {"version", 2},
                    {"author", "Анна"},
                    {"client_visible", true},
                    {"updated_at", "2026-01-14T10:00:00"}},
        QJsonObject{{"id", "d-contract"},
                    {"title", "Договор"},
                    {"type", "upload"},
                    {"status", "approved"},
                    {"version", 1},
                    {"file_name", "Договор.pdf"},
                    {"file_size", 48213},
                    {"folder", "Договоры"},
                    {"updated_at", "2026-01-12T09:30:00"}},
        QJsonObject{{"id", "d-brd"},
                    {"title", "Бизнес-требования"},
                    {"type", "brd"},
                    {"status", "draft"},
                    {"version", 1},
                    {"generating", false},
                    {"updated_at", "2026-01-15T08:00:00"}},
        QJsonObject{{"id", "d-notes"},
                    {"title", "Заметки со встречи"},
                    {"type", "upload"},
                    {"status", "draft"},
                    {"version", 1},
                    {"file_name", "заметки.md"},
                    {"file_size", 912},
                    {"archived", true},
                    {"updated_at", "2026-01-10T16:20:00"}},
    });
}

QJsonObject demoBrd()
{
    return QJsonObject{{"id", "d-brd"},
                       {"title", "Бизнес-требования"},
                       {"status", "draft"},
                       {"version", 1},
                       {"content_md", "# Бизнес-требования\n\nЦели магазина и его покупатели."}};
}

// The infrastructure tab's components, domains and data services: a site,
// an API and a worker; platform and own domains; a database and a cache.
QJsonObject demoComponents()
{
    const auto resources = [](int cpu, int ram) { return QJsonObject{{"cpu_m", cpu}, {"ram_mb", ram}}; };
    return QJsonObject{
        {"components",
         QJsonArray{
             QJsonObject{{"name", "web"},
                         {"kind", "web"},
                         {"source", QJsonObject{{"type", "build"}, {"path", "web"}}},
                         {"port", 3000},
                         {"command", QJsonArray{}},
                         {"env", QJsonArray{QJsonObject{{"name", "API_URL"}, {"value", "http://api:8080"}}}},
                         {"resources", resources(500, 256)}},
             QJsonObject{{"name", "api"},
                         {"kind", "web"},
                         {"source", QJsonObject{{"type", "build"}, {"path", "api"}}},
                         {"port", 8080},
                         {"command", QJsonArray{"sh", "-c", "npm run migrate && npm start"}},
                         {"env",
                          QJsonArray{QJsonObject{{"name", "PAYMENT_KEY"}, {"secret", true}, {"digest", "3f2a9c"}},
                                     QJsonObject{{"name", "LOG_LEVEL"}, {"value", "info"}}}},
                         {"resources", resources(1000, 512)}},
             QJsonObject{
                 {"name", "mailer"},
                 {"kind", "worker"},
                 {"source", QJsonObject{{"type", "image"}, {"image", "registry.nolva.example/shop/mailer:1.4"}}},
                 {"port", 8080},
                 {"command", QJsonArray{}},
                 {"env", QJsonArray{}},
                 {"resources", resources(250, 128)}}}},
        {"domains",
         QJsonArray{QJsonObject{{"component", "web"}, {"env", "dev"}, {"host", "shop.dev.nolva.example"}},
                    QJsonObject{{"component", "web"}, {"env", "prod"}, {"host", "shop.nolva.example"}},
                    QJsonObject{{"component", "api"}, {"env", "prod"}, {"host", "api.shop.nolva.example"}}}},
        {"primary", "web"}};
}

QJsonObject demoDomains()
{
    return QJsonObject{
        {"platform",
         QJsonArray{QJsonObject{{"host", "shop.dev.nolva.example"}, {"env", "dev"}, {"component", "web"}},
                    QJsonObject{{"host", "shop.nolva.example"}, {"env", "prod"}, {"component", "web"}},
                    QJsonObject{{"host", "api.shop.nolva.example"}, {"env", "prod"}, {"component", "api"}}}},
        {"custom", QJsonArray{QJsonObject{{"host", "flowers-shop.ru"}, {"env", "prod"}, {"component", "web"}}}},
        {"dns_target", "ingress.nolva.example"}};
}

QJsonObject demoServices(const RecordedRequest &request)
{
    const QString env = request.query.queryItemValue("env");
    const QString ns = QStringLiteral("shop-") + (env.isEmpty() ? QStringLiteral("dev") : env);
    return items({QJsonObject{{"name", "db"},
                              {"kind", "postgres"},
                              {"size_gb", 5},
                              {"backup", true},
                              {"ready", true},
                              {"url", QStringLiteral("postgres://shop:demo-pass@db.%1:5432/shop").arg(ns)}},
                  QJsonObject{{"name", "cache"},
                              {"kind", "redis"},
                              {"memory_mb", 256},
                              {"persist", false},
                              {"ready", env == QLatin1String("dev")},
                              {"phase", "запускается"},
                              {"url", QStringLiteral("redis://:demo-pass@cache.%1:6379/0").arg(ns)}}});
}

// The data volume of a hosted environment: a folder of exports and two files.
QJsonValue demoDataFiles(const QString &, const RecordedRequest &request)
{
    const QString path = request.query.queryItemValue("path", QUrl::FullyDecoded);
    auto entry = [](const char *type, const char *name, qint64 size) {
        return QJsonObject{{"type", type}, {"name", name}, {"size", size}};
    };
    if (path == QLatin1String("exports"))
        return QJsonObject{
            {"available", true},
            {"items", QJsonArray{entry("file", "orders-2026-12.csv", 48210), entry("file", "customers.csv", 9120)}}};
    if (!path.isEmpty())
        return QJsonObject{{"available", true}, {"items", QJsonArray{}}};
    return QJsonObject{
        {"available", true},
        {"items",
         QJsonArray{entry("dir", "exports", 0), entry("file", "catalog.csv", 2048), entry("file", "seed.sql", 731)}}};
}

// The bytes of a data-volume file: one line repeated to the listed size.
StandInAnswer demoDataFileContent(const RecordedRequest &request)
{
    const QString path = request.query.queryItemValue("path", QUrl::FullyDecoded);
    const QByteArray line = "demo;" + path.toUtf8() + ";строка данных\n";
    QByteArray bytes = line.repeated(1 + 48210 / int(line.size()));
    return StandInAnswer::file(request, bytes);
}

// Answers of a project's GETs by the path after "/api/projects/<id>".
const QHash<QString, Answer> &projectGets()
{
    static const QHash<QString, Answer> table = [] {
        QHash<QString, Answer> t;
        auto fixed = [](const QJsonValue &value) {
            return [value](const QString &, const RecordedRequest &) { return value; };
        };
        const QJsonObject none = items({});
        t.insert("", [](const QString &project, const RecordedRequest &) { return projectById(project); });
        t.insert("/members", fixed(items(members())));
        t.insert("/invites", fixed(items(projectInvites())));
        t.insert("/docs-reset", fixed(docsResetPreview()));
        t.insert("/busy", fixed(none));
        t.insert("/gates", fixed(QJsonObject{{"can_move_stage", true}, {"items", QJsonArray{}}}));
        t.insert("/interview/questions/count", fixed(QJsonObject{{"open", 0}}));
        t.insert("/interview", fixed(InterviewStandIn::demoInterview()));
        t.insert("/interview/digest",
                 fixed(QJsonObject{{"text", "# Сводка материалов\n\nКлиенты — кофейни в центре."}}));
        t.insert("/interview/recordings", [](const QString &, const RecordedRequest &) {
            QJsonArray list;
            for (const QJsonObject &r : InterviewStandIn::demoRecordings())
                list << r;
            return items(list);
        });
        t.insert("/changes", fixed(none));
        t.insert("/activity", fixed(activity()));
        t.insert("/chat", [](const QString &, const RecordedRequest &r) {
            return chatMessages(r.query.queryItemValue("channel"));
        });
        t.insert("/chat/channels", fixed(chatChannels()));
        t.insert("/chat/commands", fixed(chatCommands()));
        t.insert("/express", fixed(expressRecord()));
        t.insert("/express/actions", fixed(none));
        t.insert("/express/versions/1/questions", fixed(buildQuestions()));
        t.insert(QStringLiteral("/interview/turns/") + QLatin1String(expressTurn), fixed(expressTurnRecord()));
        t.insert("/design-briefs", fixed(none));
        t.insert("/wizard", fixed(wizardRecord()));
        t.insert("/prep/runs", fixed(prepRuns()));
        t.insert("/prep/questions", fixed(none));
        t.insert("/reviews", fixed(none));
        t.insert("/review-conclusion", fixed(QJsonObject{}));
        t.insert(
            "/critic",
            fixed(QJsonObject{
                {"can_edit", true},
                {"items", QJsonArray{QJsonObject{{"document_id", "d-srs"}, {"critic", criticSummary("d-srs")}}}}}));
        t.insert("/critic/documents/d-brief", fixed(criticDetail("d-brief", "brief", "Бриф")));
        t.insert("/critic/documents/d-srs", fixed(criticDetail("d-srs", "srs", "ТЗ")));
        t.insert("/reviews/full/task",
                 fixed(QJsonObject{{"has_registry", true},
                                   {"parts", 1},
                                   {"output_path", ".nolva/review/full-review.json"},
                                   {"prompt",
                                    "Сверь код проекта с реестром требований и запиши результат в "
                                    ".nolva/review/full-review.json."}}));
        t.insert("/code-review", fixed(QJsonObject{{"mode", "advisory"}}));
        t.insert("/code-review/latest", fixed(QJsonObject{{"run", QJsonValue::Null}}));
        t.insert("/epics", fixed(epics()));
        t.insert("/releases", fixed(releases()));
        t.insert("/estimate", fixed(estimateRecord()));
        t.insert("/dev-environment", fixed(devEnvironment()));
        t.insert("/artifacts", fixed(demoArtifacts()));
        t.insert("/toolchain", fixed(toolchain()));
        t.insert("/files", demoDataFiles);
        t.insert("/deploy",
                 fixed(QJsonObject{
                     {"exists", true},
                     {"source_doc", "d-srs"},
                     {"manifest",
                      QJsonObject{{"data_gb", 2},
                                  {"components",
                                   QJsonArray{QJsonObject{{"name", "web"}, {"port", 3000}},
                                              QJsonObject{{"name", "api"}, {"port", 8080}}}},
                                  {"databases", QJsonArray{QJsonObject{{"name", "db"}, {"kind", "postgres"}}}}}},
                     {"infra",
                      QJsonObject{{"repo", QJsonObject{{"status", "done"}}},
                                  {"build", QJsonObject{{"status", "done"}}},
                                  {"dev", QJsonObject{{"status", "done"}, {"url", "https://dev.shop.nolva.example"}}},
                                  {"prod", QJsonObject{{"status", "pending"}}}}}}));
        t.insert(
            "/builds",
            fixed(QJsonObject{{"enabled", true},
                              {"builds",
                               QJsonObject{{"dev",
                                            QJsonObject{{"web", QJsonObject{{"outcome", "success"}, {"number", 42}}},
                                                        {"api",
                                                         QJsonObject{{"outcome", "failure"},
                                                                     {"number", 41},
                                                                     {"status_text", "тесты упали"}}}}}}},
                              {"active", QJsonObject{}},
                              {"versions", QJsonObject{{"dev", QJsonObject{{"label", "v3"}, {"ahead", 2}}}}}}));
        t.insert("/errors",
                 fixed(QJsonObject{{"items",
                                    QJsonArray{QJsonObject{{"env", "dev"},
                                                           {"occurred_at", "2026-12-01T10:20:00Z"},
                                                           {"status", 502},
                                                           {"reached_app", false},
                                                           {"component", "api"},
                                                           {"path", "/api/orders"},
                                                           {"message", "upstream timed out"},
                                                           {"source", "nginx"}}}},
                                   {"counts", QJsonObject{{"dev", QJsonObject{{"total", 1}, {"unseen", 1}}}}}}));
        t.insert("/components",
                 fixed(QJsonObject{{"components",
                                    QJsonArray{QJsonObject{{"name", "web"}, {"kind", "web"}, {"port", 3000}},
                                               QJsonObject{{"name", "api"}, {"kind", "api"}, {"port", 8080}}}}}));
        t.insert("/domains", fixed(none));
        t.insert("/jobs",
                 fixed(QJsonObject{{"items",
                                    QJsonArray{QJsonObject{{"id", "seed"},
                                                           {"name", "Заполнить каталог"},
                                                           {"component", "api"},
                                                           {"command", QJsonArray{"npm", "run", "seed"}},
                                                           {"runs", QJsonArray{}}}}}}));
        t.insert("/demo", [](const QString &project, const RecordedRequest &) { return demoOverview(project); });
        t.insert(
            "/repo",
            fixed(QJsonObject{{"exists", true},
                              {"provider", "gitea"},
                              {"clone_url", "https://git.nolva.example/demo/shop.git"},
                              {"default_branch", "local"},
                              {"commits",
                               QJsonArray{QJsonObject{{"hash", "9f2c41d7e0"}, {"message", "Форма оплаты"}},
                                          QJsonObject{{"hash", "51ab0c3e88"}, {"message", "Каталог: фильтр по цене"}},
                                          QJsonObject{{"hash", "07d1e2f4aa"}, {"message", "Первый запуск"}}}}}));
        t.insert("/repo/flow",
                 fixed(QJsonObject{{"to_dev", QJsonArray{QJsonObject{{"message", "Форма оплаты"}}}},
                                   {"to_prod", QJsonArray{}},
                                   {"can_move", true}}));
        t.insert("/repo/branches",
                 fixed(QJsonObject{{"items",
                                    QJsonArray{QJsonObject{{"name", "local"}}, QJsonObject{{"name", "dev"}},
                                               QJsonObject{{"name", "prod"}}, QJsonObject{{"name", "dev/demo"}}}},
                                   {"work_branch", "dev/demo"}}));
        t.insert("/repo/commits",
                 fixed(QJsonObject{{"items",
                                    QJsonArray{QJsonObject{{"sha", "3f2a9c1d0b7e4a5f6c8d9e0f1a2b3c4d5e6f7a8b"},
                                                           {"short", "3f2a9c1"},
                                                           {"subject", "Форма оплаты: проверка суммы"},
                                                           {"author", "Демо"},
                                                           {"at", "2026-12-01T10:15:00Z"},
                                                           {"files", 2},
                                                           {"additions", 14},
                                                           {"deletions", 3}}}},
                                   {"more", false}}));
        t.insert("/repo/pushes",
                 fixed(QJsonObject{{"items",
                                    QJsonArray{QJsonObject{{"id", 1},
                                                           {"branch", "dev/demo"},
                                                           {"commits", 1},
                                                           {"pusher", "Демо"},
                                                           {"at", "2026-12-01T10:16:00Z"},
                                                           {"old", "0c1d2e3f4a5b"},
                                                           {"new", "3f2a9c1d0b7e"}}}}}));
        t.insert("/repo/connect",
                 fixed(QJsonObject{{"clone_url", "https://git.nolva.example/demo/shop.git"},
                                   {"login", "demo"},
                                   {"key", ""},
                                   {"legacy", false},
                                   {"clone_command", ""},
                                   {"branch", "dev/demo"}}));
        t.insert("/coding/flow", fixed(QJsonObject{}));
        t.insert("/skip-coding", fixed(QJsonObject{}));
        t.insert("/dev-components/mockups",
                 fixed(items({QJsonObject{{"component", QJsonObject{{"id", "c-shop"}, {"name", "Витрина"}}}}})));
        // The design tab: a brief, one batch of two variants, a link.
        t.insert(
            "/design-brief",
            fixed(QJsonObject{
                {"ready", true},
                {"status", "approved"},
                {"client_review", true},
                {"description", "Тёплый и спокойный магазин цветов"},
                {"tokens",
                 QJsonObject{
                     {"color", QJsonObject{{"primary", "#B0476B"}, {"background", "#FFFFFF"}, {"text", "#2A2A2A"}}}}},
                {"refs", QJsonArray{}}}));
        t.insert("/designs",
                 fixed(items({QJsonObject{{"id", "d-a1"},
                                          {"batch", "b-1"},
                                          {"variant", "A"},
                                          {"version", 1},
                                          {"status", "chosen"},
                                          {"mockup_id", "m-1"},
                                          {"mockup_version", 1},
                                          {"note", "Светлый, крупные фото букетов"},
                                          {"created_at", "2026-12-01T10:00:00Z"}},
                              QJsonObject{{"id", "d-b1"},
                                          {"batch", "b-1"},
                                          {"variant", "B"},
                                          {"version", 1},
                                          {"status", "draft"},
                                          {"mockup_id", "m-1"},
                                          {"mockup_version", 1},
                                          {"open_pins", 2},
                                          {"created_at", "2026-12-01T10:00:00Z"}}})));
        t.insert("/designs/d-a1/links",
                 fixed(items({QJsonObject{{"id", "l-1"},
                                          {"url", "https://nolva.example/d/l-1"},
                                          {"allow_notes", true},
                                          {"notes", 1},
                                          {"active", true}}})));
        // A prototype build's task and the project's versions; the design kit.
        t.insert("/mockups/task",
                 fixed(QJsonObject{{"prompt", "Соберите прототип магазина: каталог, карточка букета, корзина."},
                                   {"context", "Демо-проект «Магазин цветов»."}}));
        t.insert("/mockups",
                 fixed(QJsonObject{{"items",
                                    QJsonArray{QJsonObject{{"id", "m-demo-2"},
                                                           {"version", 2},
                                                           {"title", "Витрина"},
                                                           {"status", "shared"},
                                                           {"screens", 2},
                                                           {"open_pins", 1},
                                                           {"format", "blocks"}},
                                               QJsonObject{{"id", "m-demo-1"},
                                                           {"version", 1},
                                                           {"title", "Первый набросок"},
                                                           {"status", "superseded"},
                                                           {"screens", 2},
                                                           {"format", "blocks"}}}}}));
        // A promo build's task.
        t.insert("/promo/task",
                 fixed(QJsonObject{{"prompt",
                                    "Соберите {{output}} по версии {{version}} проекта {{project}} в папке "
                                    "{{folder}}. Пожелания: {{brief}}. {{refine}}"},
                                   {"values", QJsonObject{{"format", "1080x1920"}}},
                                   {"material", "# Магазин цветов\n\nВитрина, карточка букета, корзина, оплата."}}));
        t.insert("/design-kit",
                 fixed(QJsonObject{{"skill", "# Макет в интерфейс\n\nПеренесите выбранный макет в код.\n"},
                                   {"frameworks", QJsonObject{{"react", "Компоненты на React.\n"}}}}));
        t.insert("/merge-requests", fixed(QJsonObject{{"my_branch", "dev/demo"}, {"items", QJsonArray{}}}));
        t.insert("/docs/impact", fixed(QJsonObject{{"tasks", QJsonArray{}}}));
        t.insert("/code-docs/task", fixed(codeDocsTask()));
        t.insert("/documents", fixed(demoDocuments()));
        t.insert("/documents/d-srs", fixed(demoDocument()));
        t.insert("/documents/d-srs/contradictions", fixed(demoContradictions()));
        t.insert("/documents/d-srs/versions", fixed(documentVersions()));
        t.insert("/documents/d-brd", fixed(demoBrd()));
        t.insert("/documents/d-brd/versions",
                 fixed(items({QJsonObject{{"version", 2},
                                          {"source_label", "Файл"},
                                          {"file_name", "BRD-подписан.pdf"},
                                          {"author", "Заказчик"},
                                          {"created_at", "2026-01-13T11:00:00"}},
                              QJsonObject{{"version", 1},
                                          {"source_label", "ИИ"},
                                          {"author", "Агент"},
                                          {"created_at", "2026-01-09T12:00:00"}}})));
        t.insert("/materials", fixed(materialsPayload()));
        // The infrastructure cards (these replace any earlier answer of the path).
        t.insert("/components", fixed(demoComponents()));
        t.insert("/domains", fixed(demoDomains()));
        t.insert("/domains/flowers-shop.ru/check",
                 fixed(QJsonObject{{"dns_ok", true},
                                   {"https_ok", false},
                                   {"resolved", QJsonArray{"203.0.113.10"}},
                                   {"expected", QJsonArray{"203.0.113.10"}}}));
        t.insert("/services", [](const QString &, const RecordedRequest &request) { return demoServices(request); });
        // The meetings: one live, one finished with a kept and an expired server video.
        t.insert(
            "/conferences",
            fixed(items({
                QJsonObject{
                    {"id", "conf-live"}, {"title", "Созвон с заказчиком"}, {"status", "live"}, {"participants", 2}},
                QJsonObject{
                    {"id", "conf-done"},
                    {"title", "Разбор макетов"},
                    {"status", "transcribed"},
                    {"participants", 3},
                    {"videos",
                     QJsonArray{QJsonObject{{"id", 41},
                                            {"url", "/media/recordings/41.mp4?sig=demo"},
                                            {"available", true},
                                            {"keep_days", 30},
                                            {"delete_at", "2026-02-01T12:00:00Z"},
                                            {"title", "Разбор макетов"}},
                                QJsonObject{{"id", 40}, {"url", "/media/recordings/40.mp4"}, {"available", false}}}}},
            })));
        return t;
    }();
    return table;
}

// The account's copy of the developer skills: one demo skill until the
// program sends its own.
QJsonObject &skillsCopy()
{
    static QJsonObject copy = [] {
        const QString description = QStringLiteral("Проверка изменений перед коммитом");
        const QString text = QStringLiteral("---\nname: demo-review\ndescription: \"%1\"\n---\n\n1. Тесты.\n");
        const QByteArray skill = text.arg(description).toUtf8();
        return QJsonObject{{"revision", "demo-1"},
                           {"files", QJsonObject{{"demo-review/SKILL.md", QString::fromLatin1(skill.toBase64())}}}};
    }();
    return copy;
}

// The user's notifications: a document waiting for a signature in the
// first project (fresh, so it shows as a toast) and an older task.
QJsonObject demoNotifications()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return items({QJsonObject{{"id", "n-sign-1"},
                              {"type", "sign"},
                              {"title", "Договор на разработку / ждёт подписи"},
                              {"body", "Заказчик отправил договор на подпись"},
                              {"link", "/p/p1/docs/contract"},
                              {"created_at", now.addSecs(-120).toString(Qt::ISODate)}},
                  QJsonObject{{"id", "n-task-1"},
                              {"type", "team_task.assigned"},
                              {"title", "Вам назначена задача «Созвон с заказчиком»"},
                              {"body", ""},
                              {"link", "/standup/t/demo-task"},
                              {"created_at", now.addDays(-1).toString(Qt::ISODate)},
                              {"read_at", now.addDays(-1).toString(Qt::ISODate)}}});
}

// The user's own colours by key, and the palette offered.
QJsonObject &myColors()
{
    static QJsonObject colors{{"p:p1", "#2563EB"}};
    return colors;
}

QJsonObject colorsAnswer(const RecordedRequest &request)
{
    QJsonObject asked;
    for (const QString &key : request.query.queryItemValue("keys", QUrl::FullyDecoded).split(',', Qt::SkipEmptyParts))
        if (myColors().contains(key))
            asked.insert(key, myColors().value(key));
    return {{"colors", asked},
            {"palette",
             QJsonArray{"#2563EB", "#16A34A", "#DC2626", "#D97706", "#7C3AED", "#0891B2", "#DB2777", "#64748B"}}};
}

// The UI element catalog: a part of the service's kit, enough to build screens.
QJsonObject demoUiKit()
{
    const auto prop = [](const char *key, const char *type, const char *title, const QJsonValue &fallback,
                         const QJsonArray &values = {}) {
        QJsonObject p{{"key", key}, {"type", type}, {"title", title}, {"default", fallback}};
        if (!values.isEmpty())
            p.insert("values", values);
        return p;
    };
    const auto component = [](const char *type, const char *group, const char *title, const char *hint, bool container,
                              const QJsonArray &props, const QJsonArray &skins = {}) {
        QJsonObject c{{"type", type}, {"group", group},         {"title", title},
                      {"hint", hint}, {"container", container}, {"props", props}};
        if (!skins.isEmpty())
            c.insert("skins", skins);
        return c;
    };
    const QJsonArray components{
        component("section", "layout", "Секция", "Блок с заголовком", true, {prop("title", "text", "Заголовок", "")}),
        component("row", "layout", "Ряд", "Элементы в строку", true,
                  {prop("gap", "enum", "Отступ", "normal", {"none", "small", "normal", "large"}),
                   prop("align", "enum", "Выравнивание", "start", {"start", "center", "end", "between"}),
                   prop("weights", "list", "Доли", QJsonArray{})}),
        component("card", "layout", "Карточка", "Белая карточка", true, {prop("title", "text", "Заголовок", "")}),
        component("divider", "layout", "Разделитель", "Линия", false, {}),
        component("header", "navigation", "Шапка сайта", "Заголовок и меню", false,
                  {prop("title", "text", "Заголовок", "Сайт"),
                   prop("items", "list", "Пункты", QJsonArray{"Главная", "О нас"}),
                   prop("action", "text", "Кнопка", "")},
                  {"web"}),
        component("appBar", "navigation", "Панель приложения", "Верхняя панель", false,
                  {prop("title", "text", "Заголовок", "Экран"), prop("back", "bool", "Назад", false)},
                  {"ios", "android"}),
        component("bottomTabs", "navigation", "Нижние вкладки", "Меню внизу", false,
                  {prop("items", "list", "Пункты", QJsonArray{"Главная", "Поиск", "Профиль"}),
                   prop("active", "number", "Активный", 0)},
                  {"ios", "android"}),
        component("textField", "forms", "Поле ввода", "Однострочный текст", false,
                  {prop("label", "text", "Подпись", "Имя"), prop("placeholder", "text", "Подсказка", ""),
                   prop("required", "bool", "Обязательное", false)}),
        component("checkbox", "forms", "Флажок", "Да или нет", false,
                  {prop("label", "text", "Подпись", "Согласен"), prop("checked", "bool", "Отмечен", false)}),
        component("button", "actions", "Кнопка", "Действие", false,
                  {prop("label", "text", "Текст", "Кнопка"),
                   prop("variant", "enum", "Вид", "primary", {"primary", "secondary", "text", "danger"}),
                   prop("wide", "bool", "Во всю ширину", false)}),
        component("list", "data", "Список", "Строки списка", true, {prop("rows", "number", "Строк-заглушек", 0)}),
        component("listItem", "data", "Строка списка", "Заголовок и подпись", false,
                  {prop("title", "text", "Заголовок", "Строка"), prop("subtitle", "text", "Подпись", "")}),
        component("statTile", "data", "Показатель", "Число с подписью", false,
                  {prop("label", "text", "Подпись", "Заказы"), prop("value", "text", "Значение", "128")}),
        component("alert", "feedback", "Сообщение", "Полоса с текстом", false,
                  {prop("kind", "enum", "Вид", "info", {"info", "success", "warning", "error"}),
                   prop("text", "text", "Текст", "Готово")}),
        component(
            "heading", "content", "Заголовок", "Крупный текст", false,
            {prop("level", "enum", "Уровень", "h2", {"h1", "h2", "h3"}), prop("text", "text", "Текст", "Заголовок")}),
        component("text", "content", "Текст", "Абзац", false,
                  {prop("text", "text", "Текст", "Текст"), prop("muted", "bool", "Приглушённый", false)}),
    };
    const QJsonArray groups{
        QJsonObject{{"key", "layout"}, {"title", "Раскладка"}},
        QJsonObject{{"key", "navigation"}, {"title", "Навигация"}},
        QJsonObject{{"key", "forms"}, {"title", "Формы"}},
        QJsonObject{{"key", "actions"}, {"title", "Действия"}},
        QJsonObject{{"key", "data"}, {"title", "Данные"}},
        QJsonObject{{"key", "feedback"}, {"title", "Отклик"}},
        QJsonObject{{"key", "content"}, {"title", "Содержимое"}},
    };
    const QJsonObject login{
        {"id", "login"},
        {"title", "Вход"},
        {"platform", "web"},
        {"root",
         QJsonObject{{"type", "page"},
                     {"children",
                      QJsonArray{QJsonObject{{"type", "heading"}, {"props", QJsonObject{{"text", "Вход"}}}},
                                 QJsonObject{{"type", "textField"}, {"props", QJsonObject{{"label", "Почта"}}}},
                                 QJsonObject{{"type", "button"}, {"props", QJsonObject{{"label", "Войти"}}}}}}}}};
    const QJsonArray templates{
        QJsonObject{{"key", "login"}, {"title", "Вход"}, {"hint", "Почта и кнопка"}, {"screen", login}}};
    return {{"components", components}, {"groups", groups}, {"templates", templates}};
}

std::optional<QJsonValue> answerGet(const RecordedRequest &request)
{
    static const QRegularExpression projectPath(QStringLiteral("^/api/projects/(p\\d+)(/.*)?$"));
    static const QRegularExpression taskPath(QStringLiteral("^/tasks/([A-Za-z0-9-]+)$"));
    const QString &path = request.path;
    if (path == QLatin1String("/api/auth/options"))
        return QJsonObject{{"registration_open", false}};
    if (path == QLatin1String("/api/me"))
        return me;
    if (path == QLatin1String("/api/me/developer-skills"))
        return skillsCopy();
    if (path == QLatin1String("/api/me/colors"))
        return colorsAnswer(request);
    if (path == QLatin1String("/api/projects"))
        return QJsonObject{{"items", allProjects()}};
    if (path == QLatin1String("/api/workgroups/wg-demo/members"))
        return items(workgroupMembers());
    if (path == QLatin1String("/api/workgroups"))
        return items({QJsonObject{{"id", "wg-demo"}, {"name", "Демо-команда"}, {"role", "owner"}}});
    if (path == QLatin1String("/api/agent-jobs") || path == QLatin1String("/api/ai-log"))
        return items({});
    // The downloads address of the program's updates ("<stand-in>/downloads/helper").
    if (path == QLatin1String("/downloads/helper/linux.json"))
        return QJsonObject{{"version", "9.9.0"},
                           {"installer_url", "https://nolva.ru/downloads/helper/nolva-helper.deb"}};
    if (path == QLatin1String("/downloads/helper/changelog.json"))
        return QJsonObject{
            {"versions",
             QJsonArray{QJsonObject{
                 {"version", "9.9.0"},
                 {"ru", QJsonArray{"Демо-версия: так выглядит плитка новой версии.", "Заметки берутся с сайта."}},
                 {"en", QJsonArray{"Demo version: this is how the new version tile looks."}}}}}};
    if (path == QLatin1String("/api/notifications"))
        return demoNotifications();
    if (path == QLatin1String("/api/ui-kit"))
        return demoUiKit();
    const QRegularExpressionMatch match = projectPath.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    const QString project = match.captured(1);
    if (!knownProject(project))
        return std::nullopt;
    const QString rest = match.captured(2);
    if (const auto it = projectGets().constFind(rest); it != projectGets().constEnd())
        return (*it)(project, request);
    if (const QRegularExpressionMatch task = taskPath.match(rest); task.hasMatch())
        return taskRecord(task.captured(1));
    // The demo prototype versions: two screens, one note of the customer, a link and the history.
    static const QRegularExpression demoMockup(
        QStringLiteral("^/api/projects/(p1|p2)/mockups/(m-demo-[12])(/[a-z]+)?$"));
    if (const QRegularExpressionMatch m = demoMockup.match(path); m.hasMatch()) {
        const QString tail = m.captured(3);
        if (tail == QLatin1String("/links"))
            return QJsonObject{{"items",
                                QJsonArray{QJsonObject{{"id", "l1"},
                                                       {"url", "https://nolva.example/p/demo-link"},
                                                       {"allow_notes", true},
                                                       {"notes", 1},
                                                       {"author", "Анна"},
                                                       {"active", true}}}}};
        if (tail == QLatin1String("/history"))
            return QJsonObject{{"items",
                                QJsonArray{QJsonObject{{"kind", "created"},
                                                       {"summary", "Собран агентом"},
                                                       {"created_at", "2026-12-01T10:00:00Z"},
                                                       {"version", 1},
                                                       {"actor", "Агент"}},
                                           QJsonObject{{"kind", "shared"},
                                                       {"summary", "Показан заказчику"},
                                                       {"created_at", "2026-12-02T09:30:00Z"},
                                                       {"version", 2},
                                                       {"actor", "Анна"}}}}};
        if (!tail.isEmpty())
            return std::nullopt;
        auto screen = [](const QString &id, const QString &title, const QString &next) {
            return QJsonObject{{"id", id},
                               {"title", title},
                               {"platform", "web"},
                               {"root",
                                QJsonObject{{"id", id + "-page"},
                                            {"type", "page"},
                                            {"children",
                                             QJsonArray{QJsonObject{{"id", id + "-title"},
                                                                    {"type", "heading"},
                                                                    {"props", QJsonObject{{"text", title}}}},
                                                        QJsonObject{{"id", id + "-go"},
                                                                    {"type", "button"},
                                                                    {"props", QJsonObject{{"label", "Дальше"}}},
                                                                    {"action", QJsonObject{{"goto", next}}}}}}}}};
        };
        const bool second = m.captured(2) == QLatin1String("m-demo-2");
        return QJsonObject{
            {"id", m.captured(2)},
            {"version", second ? 2 : 1},
            {"title", second ? "Витрина" : "Первый набросок"},
            {"status", second ? "shared" : "superseded"},
            {"format", "blocks"},
            {"document",
             QJsonObject{
                 {"title", "Магазин цветов"},
                 {"screens", QJsonArray{screen("home", "Витрина", "cart"), screen("cart", "Корзина", "home")}}}},
            {"pins",
             QJsonArray{QJsonObject{{"id", "pin-1"},
                                    {"target", "home-go"},
                                    {"screen", "home"},
                                    {"text", "Кнопку крупнее"},
                                    {"author", "Заказчик"}}}}};
    }
    return std::nullopt;
}

std::optional<QJsonValue> answerChange(const RecordedRequest &request)
{
    const QString &path = request.path;
    if (request.method == "POST" && path == QLatin1String("/api/auth/login"))
        return QJsonObject{{"access_token", "demo-access"}};
    // Every dictation of the demo hears the same idea.
    if (request.method == "POST" && path == QLatin1String("/api/dictation/transcribe"))
        return QJsonObject{{"text", "Интернет-магазин цветов с доставкой по городу за два часа"}};
    if (request.method == "POST" && path == QLatin1String("/api/me/developer-skills")) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString revision
            = QStringLiteral("demo-%1").arg(skillsCopy().value("revision").toString().mid(5).toInt() + 1);
        skillsCopy() = QJsonObject{{"revision", revision}, {"files", body.value("files").toObject()}};
        return QJsonObject{{"revision", revision}, {"slug", "demo/developer-skills"}};
    }
    if (request.method == "PUT" && path.startsWith(QLatin1String("/api/me/colors/"))) {
        const QString color = QJsonDocument::fromJson(request.body).object().value("color").toString();
        myColors().insert(path.mid(QStringLiteral("/api/me/colors/").size()), color);
        return QJsonObject{{"color", color}};
    }
    // A kept server video goes another 30 days from the demo's today.
    static const QRegularExpression keepVideo(QStringLiteral("^/api/recordings/[^/]+/keep$"));
    if (request.method == "POST" && keepVideo.match(path).hasMatch())
        return QJsonObject{{"delete_at", QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate)}};
    static const QRegularExpression codeDocs(QStringLiteral("^/api/projects/(p1|p2)/code-docs$"));
    if (request.method == "POST" && codeDocs.match(path).hasMatch())
        return codeDocsSaved(QJsonDocument::fromJson(request.body).object());
    static const QRegularExpression adminPath(QStringLiteral("^/api/projects/(p1|p2)(/invites|/docs-reset)?$"));
    if (const QRegularExpressionMatch admin = adminPath.match(path); admin.hasMatch()) {
        const QString rest = admin.captured(2);
        if (request.method == "POST" && rest == QLatin1String("/invites"))
            return QJsonObject{{"url", "https://nolva.ru/invite/demo-2"}};
        if (request.method == "POST" && rest == QLatin1String("/docs-reset"))
            return QJsonObject{{"documents", 2}, {"components", 1}, {"mockups", 2}, {"designs", 1}};
        if (request.method == "DELETE" && rest.isEmpty())
            return QJsonObject{{"warnings", QJsonArray{"Демо-стенд проекты не удаляет: проект вернётся в списке."}}};
    }
    static const QRegularExpression blocks(QStringLiteral("^/api/projects/(p\\d+)/mockups/blocks$"));
    if (request.method == "POST" && blocks.match(path).hasMatch()) {
        static int uploaded = 0;
        return QJsonObject{{"id", QStringLiteral("m-demo-%1").arg(++uploaded)}};
    }
    // The import of the customer's repository lays its branches beside the project's code.
    static const QRegularExpression repoImport(QStringLiteral("^/api/projects/(p1|p2)/repo/import$"));
    if (request.method == "POST" && repoImport.match(path).hasMatch())
        return QJsonObject{
            {"mode", "side"}, {"branches", QJsonArray{"import/main", "import/dev"}}, {"skipped", QJsonArray{"main"}}};
    static const QRegularExpression versionFiles(
        QStringLiteral("^/api/projects/(p\\d+)/artifact-versions/[^/]+/files$"));
    if (request.method == "POST" && versionFiles.match(path).hasMatch()) {
        static int uploadedFiles = 0;
        return QJsonObject{{"id", QStringLiteral("art-demo-%1").arg(++uploadedFiles)}};
    }
    // The prototype editor's save: the whole document, accepted as it is.
    static const QRegularExpression mockupDocument(QStringLiteral("^/api/projects/(p1|p2)/mockups/[^/]+/document$"));
    if (request.method == "PATCH" && mockupDocument.match(path).hasMatch())
        return QJsonObject{{"ok", true}, {"problems", QJsonArray{}}};
    if (request.method == "POST" && path == QLatin1String("/api/git/token"))
        return QJsonObject{{"token", "nlv_git_demo_7f3c2a9e41b8"}};
    if (request.method == "POST" && path == QLatin1String("/api/mcp/tokens"))
        return QJsonObject{{"token", "demo-token"}};
    static const QRegularExpression decision(
        QStringLiteral("^/api/projects/(p1|p2)/documents/d-srs/contradictions(/[^/]+|-fix)$"));
    if (request.method == "POST" && decision.match(path).hasMatch())
        return demoContradictions();
    // The infrastructure cards' saves: the lists come back as sent.
    static const QRegularExpression infraSave(QStringLiteral("^/api/projects/(p1|p2)/(components|services)$"));
    if (const QRegularExpressionMatch save = infraSave.match(path); request.method == "PUT" && save.hasMatch()) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (save.captured(2) == QLatin1String("components"))
            return QJsonObject{{"components", body.value("components")}, {"primary", "web"}};
        return QJsonObject{{"applying", true}};
    }
    static const QRegularExpression dump(QStringLiteral("^/api/projects/(p1|p2)/services/([a-z0-9-]+)/dump$"));
    if (const QRegularExpressionMatch m = dump.match(path); request.method == "POST" && m.hasMatch())
        return QJsonObject{{"path", QStringLiteral("dumps/%1-demo.sql").arg(m.captured(2))}};
    // The meetings: a new one gets its id; joins run peer-to-peer (the demo has no LiveKit room).
    static const QRegularExpression conferences(
        QStringLiteral("^/api/projects/(p1|p2)/conferences(/[^/]+/(join|leave|end))?$"));
    if (const QRegularExpressionMatch m = conferences.match(path); request.method == "POST" && m.hasMatch()) {
        static int created = 0;
        if (m.captured(2).isEmpty())
            return QJsonObject{{"id", QStringLiteral("conf-demo-%1").arg(++created)}};
        if (m.captured(3) == QLatin1String("join"))
            return QJsonObject{{"kelra", QJsonObject{{"available", false}}}};
        return QJsonObject{{"ok", true}};
    }
    static const QRegularExpression references(QStringLiteral("^/api/projects/(p1|p2)/mockup-refs$"));
    if (request.method == "POST" && references.match(path).hasMatch()) {
        static int stored = 0;
        return QJsonObject{{"id", QStringLiteral("ref-demo-%1").arg(++stored)}};
    }
    if (path.startsWith(QLatin1String("/api/")))
        return QJsonObject{};
    return std::nullopt;
}

// The kept server video of the demo meeting: a test picture made by ffmpeg
// on its first request (none without ffmpeg).
QByteArray demoMeetingVideo()
{
    static const QByteArray video = [] {
        QProcess ff;
        ff.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=15:duration=6",
                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4",
                  "pipe:1"});
        if (!ff.waitForFinished(60000) || ff.exitCode() != 0)
            return QByteArray();
        return ff.readAllStandardOutput();
    }();
    return video;
}

// The persona room of the live interview with Kelra: p1 gets a pass to the
// LiveKit room (NOLVA_DEMO_LIVEKIT_URL, else a local server's address), p2
// an answer without a pass, p3 the code "KELRA_BUSY", other projects
// "KELRA_DISABLED". The live state moves with every poll: Kelra enters,
// speaks, thinks, asks, takes answers and skips, is once unreachable and
// once gone; every 20th poll fails and every 25th answers slowly.
std::optional<StandInAnswer> kelraRoom(const RecordedRequest &request)
{
    static const QRegularExpression start(QStringLiteral("^/api/projects/(p\\d+)/interview/kelra-room$"));
    static const QRegularExpression live(QStringLiteral("^/api/projects/(p\\d+)/interview/kelra-room/([^/]+)$"));
    static const QRegularExpression end(QStringLiteral("^/api/projects/(p\\d+)/interview/kelra-room/([^/]+)/end$"));
    static QHash<QString, int> polls;
    const QString session = request.query.queryItemValue("interview", QUrl::FullyDecoded);
    auto questions = [](int poll) {
        QJsonArray list;
        for (const QJsonValue &v : InterviewStandIn::demoInterview().value("questions").toArray()) {
            QJsonObject q = v.toObject();
            if (q.value("id") == QLatin1String("q1") && poll >= 7) {
                q.insert("status", "answered");
                q.insert("answer_text", "Кофейни у метро и студенты рядом");
            }
            list << q;
        }
        return list;
    };
    if (const QRegularExpressionMatch m = start.match(request.path); request.method == "POST" && m.hasMatch()) {
        const QString project = m.captured(1);
        const QString conference = QStringLiteral("kelra-") + project;
        polls.remove(conference);
        QJsonObject answer{{"conference_id", conference},
                           {"session_id", session.isEmpty() ? QStringLiteral("s1") : session},
                           {"questions", questions(0)}};
        if (project == QLatin1String("p1")) {
            const QByteArray url = qgetenv("NOLVA_DEMO_LIVEKIT_URL");
            answer.insert(
                "livekit",
                QJsonObject{{"url", url.isEmpty() ? QStringLiteral("ws://127.0.0.1:7880") : QString::fromUtf8(url)},
                            {"token", "demo-kelra-token"}});
            return StandInAnswer::json(200, answer);
        }
        if (project == QLatin1String("p2"))
            return StandInAnswer::json(200, answer);
        if (project == QLatin1String("p3"))
            return StandInAnswer::json(
                409,
                QJsonObject{{"detail", "Келра сейчас разговаривает в другом проекте — попробуйте через пару минут."},
                            {"code", "KELRA_BUSY"}});
        return StandInAnswer::json(403, QJsonObject{{"detail", "Kelra is disabled"}, {"code", "KELRA_DISABLED"}});
    }
    if (const QRegularExpressionMatch m = end.match(request.path); request.method == "POST" && m.hasMatch()) {
        polls.remove(m.captured(2));
        return StandInAnswer::json(200, QJsonObject{{"document_id", "doc-kelra-1"}});
    }
    const QRegularExpressionMatch m = live.match(request.path);
    if (request.method != "GET" || !m.hasMatch())
        return std::nullopt;
    const int poll = polls[m.captured(2)]++;
    if (poll % 20 == 19)
        return StandInAnswer::json(503, QJsonObject{{"detail", "Шлюз Келры перегружен"}});
    QString state = QStringLiteral("here");
    if (poll < 2)
        state = QStringLiteral("joining");
    else if (poll == 12)
        state = QStringLiteral("unreachable");
    else if (poll == 14 || poll == 15)
        state = QStringLiteral("gone");
    QJsonObject current{{"id", "q1"}, {"text", "Кто ваши клиенты?"}};
    if (poll >= 7)
        current = QJsonObject{{"id", "q2"}, {"text", "Сколько точек?"}};
    if (poll == 10 || poll == 11)
        current = QJsonObject{{"id", "q-live-1"}, {"text", "А кто у вас решает, что закупать?"}};
    const QJsonObject answer{
        {"kelra",
         QJsonObject{{"state", state}, {"speaking", poll % 3 == 2 && poll >= 2}, {"thinking", poll == 5 || poll == 6}}},
        {"interview",
         QJsonObject{{"current", current},
                     {"answered", poll >= 7 ? QJsonArray{"q1"} : QJsonArray{}},
                     {"skipped", poll >= 13 ? QJsonArray{"q4"} : QJsonArray{}}}},
        {"questions", questions(poll)},
        {"agent", QJsonObject{{"state", poll == 8 || poll == 9 ? "thinking" : "idle"}}}};
    return StandInAnswer::json(200, answer, poll % 25 == 24 ? 4000 : 0);
}

// The demo keeps no new projects; it says so as the service refuses.
bool createsProject(const RecordedRequest &request)
{
    static const QRegularExpression create(QStringLiteral("^/api/workgroups/[^/]+/projects$"));
    return request.method == "POST" && create.match(request.path).hasMatch();
}

} // namespace

void DemoService::install(StandInService &service, int moreProjects)
{
    extraProjects() = std::max(0, moreProjects);
    service.handle("*", QStringLiteral("/*"), [](const RecordedRequest &request) {
        static const QRegularExpression attach(QStringLiteral("^/api/projects/(p1|p2)/members/attach$"));
        if (request.method == "POST" && attach.match(request.path).hasMatch())
            return attachAnswer(request);
        static const QRegularExpression recording(
            QStringLiteral("^/api/projects/(p1|p2)/interview/recordings/[^/]+/file$"));
        if (request.method == "GET" && recording.match(request.path).hasMatch())
            return StandInAnswer::bytes(200, InterviewStandIn::wav(3000), "audio/wav");
        if (request.method == "GET" && request.path == QLatin1String("/media/recordings/41.mp4")) {
            const QByteArray video = demoMeetingVideo();
            return video.isEmpty() ? StandInAnswer::bytes(404, "no ffmpeg", "text/plain")
                                   : StandInAnswer::file(request, video);
        }
        // A version's snapshot of the documents: one changed since, one unchanged, one gone.
        static const QRegularExpression versionDocs(
            QStringLiteral("^/api/projects/(p1|p2)/artifact-versions/[^/]+/docs$"));
        if (request.method == "GET" && versionDocs.match(request.path).hasMatch())
            return StandInAnswer::json(200,
                                       QJsonObject{{"docs_tag", "docs-v1"},
                                                   {"items",
                                                    QJsonArray{QJsonObject{{"id", "d-srs"},
                                                                           {"title", "ТЗ"},
                                                                           {"version", 3},
                                                                           {"current_version", 5},
                                                                           {"changed", true},
                                                                           {"exists", true}},
                                                               QJsonObject{{"id", "d-brd"},
                                                                           {"title", "BRD"},
                                                                           {"version", 2},
                                                                           {"current_version", 2},
                                                                           {"changed", false},
                                                                           {"exists", true}},
                                                               QJsonObject{{"id", "d-old"},
                                                                           {"title", "Старый регламент доставки"},
                                                                           {"version", 1},
                                                                           {"changed", true},
                                                                           {"exists", false}}}}});
        static const QRegularExpression dataFile(QStringLiteral("^/api/projects/(p1|p2)/files/content$"));
        if (request.method == "GET" && dataFile.match(request.path).hasMatch())
            return demoDataFileContent(request);
        if (std::optional<StandInAnswer> kelra = kelraRoom(request))
            return *kelra;
        if (createsProject(request))
            return StandInAnswer::json(
                422,
                QJsonObject{{"detail",
                             "Демо-стенд не создаёт новых проектов — откройте «Магазин цветов» или "
                             "«Учёт склада»."}});
        const std::optional<QJsonValue> body = request.method == "GET" ? answerGet(request) : answerChange(request);
        if (body)
            return StandInAnswer::json(200, *body);
        std::fprintf(stderr, "%s%s %s\n", unansweredMark, request.method.constData(), qPrintable(request.path));
        std::fflush(stderr);
        return StandInAnswer::json(404, QJsonObject{{"detail", "Not Found"}});
    });
    // The stand-ups: a team with its board, tasks, meetings and calendar.
    static std::unique_ptr<StandupStandIn> standups;
    standups = std::make_unique<StandupStandIn>(service);
    standups->fillDemo(QDateTime::currentDateTime());
    // The finished stand-up has a kept and an expired server video.
    QJsonObject past = standups->meetings.value(QStringLiteral("m-past"));
    past.insert(QStringLiteral("videos"),
                QJsonArray{QJsonObject{{"id", 61},
                                       {"url", "/media/recordings/41.mp4?sig=demo"},
                                       {"available", true},
                                       {"keep_days", 30},
                                       {"delete_at", QDateTime::currentDateTimeUtc().addDays(24).toString(Qt::ISODate)},
                                       {"title", "Планёрка"}},
                           QJsonObject{{"id", 60}, {"url", "/media/recordings/60.mp4"}, {"available", false}}});
    standups->meetings.insert(QStringLiteral("m-past"), past);
}
