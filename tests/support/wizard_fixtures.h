/*
 * Builds JSON answers with fixed, made-up content, and runs command-line PDF tools on files the
 * tests wrote. The builders are pure functions that return a new object at each call, so a test
 * may change its copy freely. They nest: row() makes the positions of estimate(), whose result is
 * meant to go into record() as the main estimate or among the addenda. Only poppler() touches the
 * system, starting a process and blocking until it ends.
 */
#pragma once
// Records of the service's estimate, journal and board routes for the
// stand-in service, and the poppler readers of a written PDF.
#include "core/child_process.h"
#include "support/await.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

#include <chrono>

namespace wizard_fixtures {

// One position of an estimate.
inline QJsonObject row(const QString &title, const QJsonValue &hours, const QJsonValue &rate = QJsonValue(),
                       const QJsonValue &price = QJsonValue(), const QString &description = {})
{
    QJsonObject r{{"title", title}, {"description", description}};
    // A null value leaves its key out instead of sending null, so "not given" and 0 stay
    // different: row("A", 10) has hours but neither rate nor price.
    if (!hours.isNull())
        r.insert("hours", hours);
    if (!rate.isNull())
        r.insert("rate", rate);
    if (!price.isNull())
        r.insert("price", price);
    return r;
}

// An estimate map with `n` timed positions of 10 hours at the default rate.
inline QJsonObject estimate(const QString &id, const QString &status, int n = 2, int version = 1)
{
    QJsonArray rows;
    // The rows carry no rate of their own, so the estimate's 3000 applies to them.
    for (int i = 0; i < n; ++i)
        rows.append(row(QStringLiteral("Позиция %1").arg(i + 1), 10));
    // The totals are worked out from `n`, not summed from the rows: each position is 10 hours at
    // 3000, or 30000, so n = 2 gives 20 hours and 60000. A change of the hours or the rate has to
    // be made in the totals too. With n = 0 the rows are empty and the totals zero.
    return QJsonObject{{"id", id},
                       {"version", version},
                       {"status", status},
                       {"title", "Смета на разработку"},
                       {"rate", 3000},
                       {"rows", rows},
                       {"totals", QJsonObject{{"hours", 10 * n}, {"price", 30000 * n}}},
                       {"assumptions", QJsonArray{"Дизайн готов заказчиком"}}};
}

// The estimate record with a main estimate and the given flags.
inline QJsonObject record(const QJsonValue &main, bool canManage = true, bool ready = true,
                          const QJsonArray &addenda = {})
{
    // The basis is the same whatever the arguments are, and "addenda" is present even when empty.
    QJsonObject r{{"can_manage", canManage},
                  {"ready", ready},
                  {"addenda", addenda},
                  {"basis",
                   QJsonObject{{"epics", 3},
                               {"tasks", 12},
                               {"documents", QJsonArray{QJsonObject{{"id", "d1"}, {"title", "ТЗ"}, {"version", 2}}}}}}};
    // A null `main` gives a record without the key, the case of a project that has no estimate
    // yet.
    if (!main.isNull())
        r.insert("main", main);
    return r;
}

// A journal page of `n` entries with ids counting down from `firstId`,
// `minutesApart` minutes apart, the first at `newest` (UTC).
inline QJsonObject activityPage(int n, int firstId, const QDateTime &newest, int minutesApart = 30)
{
    QJsonArray items;
    // The fields vary by position, so a page of six or more entries mixes their cases: the actor
    // is empty at 0, 5, 10, the role is "ba" at 0, 3, 6, and the detail is filled only at odd
    // positions. With firstId 50 and the default step, entry 3 has id 47 and a time 90 minutes
    // before `newest`. The 60LL makes the offset 64-bit, so long spans do not overflow int.
    for (int i = 0; i < n; ++i)
        items.append(QJsonObject{{"id", firstId - i},
                                 {"created_at", newest.addSecs(-60LL * minutesApart * i).toUTC().toString(Qt::ISODate)},
                                 {"actor", i % 5 == 0 ? QString() : QStringLiteral("Анна Петрова")},
                                 {"actor_role", i % 3 == 0 ? "ba" : "developer"},
                                 {"action", "doc.updated"},
                                 {"label", QStringLiteral("обновила документ %1").arg(firstId - i)},
                                 {"detail", i % 2 ? QStringLiteral("ТЗ v%1").arg(i) : QString()}});
    return QJsonObject{{"items", items}};
}

// Three epics in three states: one done and accepted, one in progress and sent back for rework,
// and one untouched. The last has neither a "review" nor a "tasks" key and a task total of 0, so a
// reader must cope with absent keys and must not divide by that total.
inline QJsonObject epicsRecord()
{
    // The totals are constants, not computed from the epics below; 4 of 9 tasks gives the progress
    // of 44 percent. The task lists are shorter than the counts, as E1 counts three tasks and
    // lists one.
    return QJsonObject{
        {"totals", QJsonObject{{"epics_done", 1}, {"epics", 3}, {"tasks_done", 4}, {"tasks", 9}, {"progress", 44}}},
        {"epics",
         QJsonArray{
             QJsonObject{{"id", "E1"},
                         {"title", "Каталог"},
                         {"status", "done"},
                         {"tasks_done", 3},
                         {"tasks_total", 3},
                         {"review", QJsonObject{{"verdict", "accepted"}, {"source", "full"}}},
                         {"tasks", QJsonArray{QJsonObject{{"id", "T1"}, {"title", "Список"}, {"status", "done"}}}}},
             QJsonObject{
                 {"id", "E2"},
                 {"title", "Корзина"},
                 {"status", "inprogress"},
                 {"tasks_done", 1},
                 {"tasks_total", 4},
                 {"review", QJsonObject{{"verdict", "rework"}}},
                 {"tasks",
                  QJsonArray{QJsonObject{{"id", "T4"}, {"title", "Оплата"}, {"status", "todo"}, {"available", true}},
                             QJsonObject{{"id", "T5"}, {"title", "Доставка"}, {"status", "inprogress"}}}}},
             QJsonObject{
                 {"id", "E3"}, {"title", "Отчёты"}, {"status", "todo"}, {"tasks_done", 0}, {"tasks_total", 0}}}}};
}

// Two releases, the newest first: version 2 is still being generated but already has its notes,
// version 1 is ready. `candidates` sets only how many epics are offered for the next release, with
// ids from E1 up; 0 gives an empty array, not an absent key.
inline QJsonObject releasesRecord(int candidates = 1)
{
    QJsonArray c;
    for (int i = 0; i < candidates; ++i)
        c.append(QJsonObject{{"id", QStringLiteral("E%1").arg(i + 1)}});
    return QJsonObject{{"items",
                        QJsonArray{QJsonObject{{"version", 2},
                                               {"state", "generating"},
                                               {"epics", QJsonArray{"E1", "E2", "E3"}},
                                               {"notes_md", "## Что нового\n- Корзина"}},
                                   QJsonObject{{"version", 1},
                                               {"state", "ready"},
                                               {"epics", QJsonArray{"E1"}},
                                               {"notes_md", "Первая версия"}}}},
                       {"candidates", c}};
}

// One task with its lists filled unevenly. The acceptance items are worded by "criterion", by
// "statement" or by nothing but an id, and the last is a plain string where an object is expected.
// The two sources of the requirement differ as well: one points to a document by id and title, the
// other has an empty id and a file path.
inline QJsonObject taskRecord()
{
    return QJsonObject{
        {"task", QJsonObject{{"title", "Оплата картой"}, {"status", "inprogress"}}},
        {"epic", QJsonObject{{"id", "E2"}, {"title", "Корзина"}, {"goal", "Покупатель оплачивает заказ"}}},
        {"section_md", "### T4\nПодключить эквайринг."},
        {"acceptance",
         QJsonArray{QJsonObject{{"criterion", "Платёж проходит"}, {"title", "заголовок"}},
                    QJsonObject{{"statement", "Чек уходит на почту"}}, QJsonObject{{"id", "AC-3"}}, "не карта"}},
        {"prerequisites",
         QJsonArray{QJsonObject{{"id", "T1"}, {"title", "Список"}, {"status", "done"}},
                    QJsonObject{{"id", "T2"}, {"title", "Профиль"}, {"status", "blocked"}}}},
        {"requirements",
         QJsonArray{QJsonObject{
             {"id", "FR-7"},
             {"statement", "Оплата банковской картой"},
             {"sources",
              QJsonArray{QJsonObject{{"document_id", "doc-1"}, {"document_title", "ТЗ"}, {"section", "4.2"}},
                         QJsonObject{{"document_id", ""}, {"path", "docs/srs.md"}, {"section", "Оплата"}}}}}}}};
}

// Runs a poppler tool on a file; its output, or "" when it failed.
inline QString poppler(const QString &tool, const QStringList &arguments)
{
    ProcessSpec spec;
    spec.program = tool;
    spec.arguments = arguments;
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = std::chrono::seconds(60);
    // The wait outlasts the tool's own 60 second limit by 10, so a stuck tool ends by its timeout
    // first.
    const ProcessOutcome out = awaitTask(ChildProcess::run(spec), 70000);
    // A tool that succeeds without printing anything also gives "", so an empty result alone does
    // not prove a failure.
    return out.ok() ? out.stdoutText() : QString();
}

} // namespace wizard_fixtures
