#pragma once
// The development flow bar of a project outside the express flow: the
// current epic with its position, phase, tasks and verdict, the epic strip,
// the documents-impact banner, the line of continuous development or the
// auto-stop card, and the start dialog. Rebuilt from the shown service when
// what it shows changed.
#include "models/coding_records.h"
#include "models/project.h"
#include "services/coding/epic_chip.h"
#include "services/coding/epic_progress.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class AutoStopCard;
class ContentScroll;
class CodingService;
class QVBoxLayout;

class FlowBar : public QWidget
{
    Q_OBJECT
public:
    struct Context
    {
        Project project;
        std::function<CodingService *()> service;
        std::function<void()> onOpenLocal;
        std::function<void()> openQuestions;
        std::function<void()> openWorkplace;
        std::function<void()> toBottom;
    };
    explicit FlowBar(Context context, QWidget *parent = nullptr);

    // Rebuilds when what the bar shows changed.
    void refresh();
    // The start dialog, then continuous development (nothing while it runs).
    void startAuto();
    // The flow is loaded, no epic is current and its "stalled" list has entries.
    static bool stalledAll(const CodingService *svc);
    // The label of the start button of continuous development while the bar
    // shows one that can be pressed; empty otherwise.
    static QString startLabel(const CodingService *svc);
    // The pieces the bar reads, also for the tests.
    static QString phaseHint(EpicPhase phase, const EpicReview &review);
    static QString chipText(int number, const EpicChip &epic, bool current);
    static QString verdictText(const EpicReview &review);
    static QString impactHeader(int count);
    QString shownKey() const { return _key; }
    AutoStopCard *stopCard() const;
    // The independent review panel of the current epic, while one is shown.
    QWidget *reviewPanel() const { return _reviewPanel; }

private:
    QString keyOf(CodingService *svc) const;
    void rebuild(CodingService *svc);
    QWidget *body(CodingService *svc);
    QWidget *epicLayout(CodingService *svc, const CodingFlowRecord &flow, const FlowEpic &epic);
    QWidget *epicStrip(const QList<EpicChip> &epics, const QString &current);
    QWidget *autoButton(CodingService *svc, const QString &label);
    QWidget *autoLine(CodingService *svc);
    QWidget *impactBanner(CodingService *svc);
    QWidget *reviewPanel(CodingService *svc, const CodingFlowRecord &flow, const FlowEpic &epic, bool idle);
    QWidget *commandsMenu(CodingService *svc, const FlowEpic &epic, bool enabled);
    QCoro::Task<void> doStart();
    QCoro::Task<void> doCommand(QString command, FlowEpic epic);
    QCoro::Task<void> doMerge(FlowEpic epic);
    QCoro::Task<void> doPull();

    Context _context;
    QString _key;
    QVBoxLayout *_root = nullptr;
    ContentScroll *_scroll = nullptr;
    QWidget *_content = nullptr;
    QPointer<AutoStopCard> _stopCard;
    // Kept across rebuilds while its key (epic and mode) holds, so its
    // dialogs and what it loaded stay under the user.
    QPointer<QWidget> _reviewPanel;
    QString _reviewKey;
    bool _reviewPlaced = false;
};
