// The materials wizard applying a refreshed payload of 500 materials, 300
// proposals and 50 drafts with 2,000 changed lines in place, in the pick,
// decision and drafts views: the median of the refreshes (rows kept,
// texts and ticks updated) beside the floor, parsing the same payload
// (QJsonDocument). Target: median at most 30 ms.
#include "bench_report.h"
#include "services/api/request_path.h"
#include "services/documents/document_loads.h"
#include "services/documents/materials_wizard_state.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/documents/materials_wizard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace {

// Builds the service's answer for one refresh. Ids, counts, order and states are the same for any
// round, while round goes into the material titles, sizes and summaries, the proposal texts and
// the draft titles. A later payload therefore holds the same rows with new texts. The state
// argument goes into the run alone.
QJsonObject payload(const QString &state, int round)
{
    QJsonArray materials, ids, proposals, drafts;
    for (int i = 0; i < 500; ++i) {
        // The size moves with the round too: material 10 has 1010 chars in round 0 and 1011 in
        // round 1.
        materials.append(QJsonObject{
            {"id", i},
            {"title", QStringLiteral("Материал %1 (%2)").arg(i).arg(round)},
            {"state", i % 3 ? "new" : "analyzed"},
            {"chars", 1000 + i + round},
            {"path", QStringLiteral("uploads/m%1.pdf").arg(i)},
            {"review",
             QJsonObject{{"relevance", i % 4 ? "yes" : "no"},
                         {"kind", "brief"},
                         {"summary", QStringLiteral("Кратко о материале %1, обновление %2").arg(i).arg(round)},
                         {"extract_md", QStringLiteral("# Выжимка %1").arg(i)}}}});
        ids.append(i);
    }
    const QStringList targets{"brd", "frs", "srs", "client_tz", "spec"};
    // The five targets take turns, which gives 60 proposals for each; numbers 0, 7, 14 and so on
    // are contradictions.
    for (int i = 0; i < 300; ++i)
        proposals.append(QJsonObject{{"id", i},
                                     {"target", targets.at(i % targets.size())},
                                     {"kind", i % 7 ? "change" : "contradiction"},
                                     {"text", QStringLiteral("Правка %1, версия %2").arg(i).arg(round)},
                                     {"sources", QJsonArray{QStringLiteral("Материал %1").arg(i % 500)}},
                                     {"state", "accepted"}});
    // 50 drafts of 40 lines make the 2,000 lines. The line texts depend on the draft and the line
    // but not on the round, so a refresh brings the same lines again under a new draft title.
    for (int i = 0; i < 50; ++i) {
        QJsonArray changes;
        for (int j = 0; j < 40; ++j)
            changes.append(QJsonObject{{"op",
                                        j % 3 == 0       ? "+"
                                            : j % 3 == 1 ? "-"
                                                         : " "},
                                       {"text", QStringLiteral("строка %1 черновика %2").arg(j).arg(i)}});
        drafts.append(QJsonObject{
            {"id", i},
            {"state", "ready"},
            {"target", targets.at(i % targets.size())},
            {"label", "BRD"},
            {"title", QStringLiteral("Черновик %1 (%2)").arg(i).arg(round)},
            {"diff", QJsonObject{{"sections_added", QJsonArray{"Оплата"}}, {"lines_added", 27}, {"lines_removed", 13}}},
            {"changes", changes},
            {"content_md", QStringLiteral("# Черновик %1").arg(i)}});
    }
    QJsonObject actions{{"reference", "В свод"}, {"archive", "В архив"}, {"keep", "Оставить"}, {"example", "Образец"}};
    return QJsonObject{
        {"materials", materials}, {"run", QJsonObject{{"id", "r1"}, {"state", state}, {"document_ids", ids}}},
        {"proposals", proposals}, {"drafts", drafts},
        {"actions", actions},     {"kinds", QJsonObject{{"brief", "Бриф"}}},
        {"can_act", true}};
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. For
// 15 samples it returns index 7, the eighth smallest; for an even count it returns the upper of
// the two middle ones, and 0 for none.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is built, so this has to come
    // before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Points QStandardPaths at its test locations, apart from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    StandInService service;
    service.start();
    RequestPath::setEndpointOverride(RequestPath::Endpoint{service.url().toString(), "token-1", "device-1"});
    const int rounds = 15;
    bool met = true;
    for (const QString &state : {QStringLiteral("failed"), QStringLiteral("ready"), QStringLiteral("review")}) {
        // Round 0 is in place before the wizard exists, so its first load can already be answered.
        service.answer("GET", "/api/projects/p1/materials", 200, payload(state, 0));
        MaterialsWizard wizard("p1", false, {});
        wizard.show();
        // The refreshes are to be merged into a wizard that already holds data, so the first load
        // has to end before anything is timed.
        spinUntil([&] { return wizard.state()->data().has_value(); }, 60000);
        std::vector<double> parse, refresh;
        for (int round = 1; round <= rounds; ++round) {
            // Rounds start at 1 because the wizard already shows round 0: the first merge, too,
            // brings changed texts. Building and serialising the payload stays outside the clock.
            const QByteArray bytes = QJsonDocument(payload(state, round)).toJson(QJsonDocument::Compact);
            QElapsedTimer timer;
            timer.start();
            const QJsonObject parsed = QJsonDocument::fromJson(bytes).object();
            parse.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            // Merges the object just parsed, after the timer's restart, so the refresh figure
            // contains neither the parsing nor a request.
            wizard.state()->load()->merge(parsed);
            refresh.push_back(timer.nsecsElapsed() / 1e6);
        }
        const QString view = MaterialsWizardState::stepName(wizard.state()->view());
        // Kept in a variable because the report is handed a bare pointer into these bytes.
        const QByteArray name = QStringLiteral("materials wizard refresh (%1 view)").arg(view).toUtf8();
        // The report is called before its result is combined, so a view over the target still
        // leaves the later views measured and fails the run at the end.
        met &= bench::report({name.constData(), median(refresh), median(parse), "ms", 30});
    }
    RequestPath::setEndpointOverride(std::nullopt);
    return met ? 0 : 1;
}
