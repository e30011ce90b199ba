// The reviews: parseResult of a 5 MB fenced agent answer against a plain
// QJsonDocument parse of the same object, and a 300-finding critic view
// applied to an open critic dialog in place (one finding changed per
// round) against setting the same texts on plain labels.
#include "bench_report.h"
#include "core/nolva_theme.h"
#include "services/reviews/full_review.h"
#include "support/test_settings.h"
#include "ui/reviews/critic_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Takes its samples by value, so sorting leaves the caller's list in the order measured. With an
// even count it gives the upper of the two middle values: 40 rounds yield index 20, the 21st
// smallest, and 7 rounds index 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Index by integer division: 40 samples give 40 * 95 / 100 = 38, the second largest, so one slow
// round alone never sets the figure. The empty check comes first because size() - 1 would wrap
// around on an unsigned zero.
double p95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

QJsonObject bigResult()
{
    QJsonArray requirements;
    // Both %1 marks in the evidence take the same number, and its Cyrillic letters need two bytes
    // each in UTF-8, so the parsers meet multi-byte text throughout.
    for (int i = 0; requirements.size() < 20000; ++i)
        requirements.append(QJsonObject{{"id", QStringLiteral("R-%1").arg(i)},
                                        {"status", "partial"},
                                        {"evidence",
                                         QStringLiteral("src/module_%1.cpp: функция обработки заказа %1, "
                                                        "проверка оплаты и доставки")
                                             .arg(i)}});
    return QJsonObject{{"verdict", "warnings"}, {"summary_md", "Итог"}, {"requirements", requirements}};
}

// The round moves the single "kept" mark and nothing else. From round 1 to round 2, f1 goes back
// to "open" and f2 becomes "kept", so two findings differ between neighbouring rounds while the
// ids, the order and all other texts stay equal.
QJsonObject detail(int findings, int round)
{
    QJsonArray list;
    for (int i = 0; i < findings; ++i)
        list.append(QJsonObject{{"id", QStringLiteral("f%1").arg(i)},
                                {"number", i + 1},
                                {"severity", i % 3 ? "risk" : "stop"},
                                {"title", QStringLiteral("Замечание %1 о разделе требований").arg(i)},
                                {"detail", QStringLiteral("Что не так в пункте %1").arg(i)},
                                {"place", QStringLiteral("Раздел %1").arg(i)},
                                {"state", i == round % findings ? "kept" : "open"}});
    return QJsonObject{
        {"document_id", "d1"},
        {"document", QJsonObject{{"type", "srs"}, {"title", "ТЗ"}, {"version", 3}}},
        {"review", QJsonObject{{"id", "r1"}, {"score", 6}, {"pending", findings}, {"subject_version", 2}}},
        {"findings", list}};
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is built, which picks its platform plugin then; no display
    // is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TempSettings settings;
    bool met = true;

    {
        const QByteArray object = QJsonDocument(bigResult()).toJson(QJsonDocument::Compact);
        // The object sits in a json fence after a line of prose, so parseResult has to find it
        // first. The floor gets the bare UTF-8 bytes, with no fence and no conversion from
        // QString.
        const QString answer
            = QStringLiteral("Сверка готова.\n```json\n") + QString::fromUtf8(object) + QStringLiteral("\n```\n");
        std::vector<double> ours, floor;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer t;
            t.start();
            const auto parsed = FullReview::parseResult(answer);
            ours.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            const QJsonDocument plain = QJsonDocument::fromJson(object);
            floor.push_back(t.nsecsElapsed() / 1e6);
            // Checked after both clocks have been read. Exit code 2 tells a failed parse from a
            // missed target, which gives 1.
            if (!parsed || !plain.isObject())
                return 2;
        }
        met &= bench::report({"parseResult 5 MB fenced", median(ours), median(floor), "ms", 1.3, false, true});
    }

    {
        CriticDialogState::Opening opening;
        opening.projectId = "p1";
        opening.documentId = "d1";
        opening.canEdit = true;
        CriticDialog dialog(opening);
        dialog.resize(900, 700);
        dialog.show();
        // The first fill is not timed. The rounds below start at 1, so even the first timed apply
        // brings a changed state to findings already applied.
        dialog.state()->apply(detail(300, 0));
        QCoreApplication::processEvents();
        std::vector<double> ours;
        for (int round = 1; round <= 40; ++round) {
            const QJsonObject next = detail(300, round);
            QElapsedTimer t;
            t.start();
            dialog.state()->apply(next);
            // Read before events are processed: only the work apply does before it returns counts.
            // Queued events then run outside the clock and do not spill into the next round.
            ours.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        // The floor: the same texts set on plain labels.
        QWidget plain;
        auto *column = new QVBoxLayout(&plain);
        std::vector<QLabel *> labels;
        // Four labels a finding: finding i owns labels i * 4 to i * 4 + 3, so the last, 299, ends
        // at 1199. addWidget hands each label to the plain widget, which deletes it.
        for (int i = 0; i < 300 * 4; ++i) {
            labels.push_back(new QLabel);
            column->addWidget(labels.back());
        }
        plain.show();
        std::vector<double> floor;
        for (int round = 1; round <= 40; ++round) {
            const QJsonArray findings = detail(300, round).value("findings").toArray();
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 300; ++i) {
                const QJsonObject f = findings.at(i).toObject();
                labels[i * 4]->setText(f.value("title").toString());
                labels[i * 4 + 1]->setText(f.value("detail").toString());
                labels[i * 4 + 2]->setText(f.value("place").toString());
                labels[i * 4 + 3]->setText(f.value("state").toString());
            }
            floor.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        std::vector<double> same;
        // Equal to what round 40 applied last, so each of these applies, the first included,
        // brings no change.
        const QJsonObject fixed = detail(300, 40);
        for (int round = 0; round < 10; ++round) {
            QElapsedTimer t;
            t.start();
            dialog.state()->apply(fixed);
            same.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
        // A target of 0 makes report print the row without judging it, so its result is left out
        // of met.
        bench::report({"critic dialog 300 findings unchanged, median", median(same), median(floor), "ms", 0});
        // Judged on the milliseconds themselves, as byRatio is not set; the label floor only
        // supplies the printed ratio.
        met &= bench::report({"critic dialog 300 findings, median", median(ours), median(floor), "ms", 30});
        met &= bench::report({"critic dialog 300 findings, p95", p95(ours), p95(floor), "ms", 60});
    }
    return met ? 0 : 1;
}
