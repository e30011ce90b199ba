/*
 * Supplies the makers that fill the express tab's places with widgets, each fed from the shared
 * ExpressScreenState. A maker builds its widget once, fills it, and subscribes it to the state so
 * that later updates reach the same widget; blocks without an update method of their own are
 * wrapped in a box that rebuilds them when a key changes. User actions travel back through
 * callbacks that hold the state by a QPointer and do nothing once it is gone. Long operations go
 * through the state's act() or load() and are started detached.
 */
#include "ui/express/express_screen_blocks.h"

#include "core/async.h"
#include "services/express_screens/express_build_view_state.h"
#include "ui/express/express_appearance_step.h"
#include "ui/express/express_audit_block.h"
#include "ui/express/express_audit_critic.h"
#include "ui/express/express_blocks.h"
#include "ui/express/express_change_lists.h"
#include "ui/express/express_fix.h"
#include "ui/express/express_interview_step.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_prototype_row.h"
#include "ui/express/express_questions.h"
#include "ui/express/express_screen_ops.h"
#include "ui/express/express_versions.h"
#include "ui/express/pending_actions_panel.h"
#include "ui/project/zero_idea_card.h"
#include "ui/wizard/wizard_keyed.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// A block drawn from the record: made again only when its key (which
// covers what it shows) changed. The old content is deleted once the event
// that led here is done (a press on it may have started the update).
class RecordBox : public QWidget
{
public:
    using Make = std::function<QWidget *(ExpressScreenState &state, QWidget *parent)>;
    using Key = std::function<QString(const ExpressScreenState &state)>;
    // Draws the first content at once, so the state must be ready for both `key` and `make` when
    // the box is built. The state is held by reference and must outlive the box's refreshes.
    RecordBox(ExpressScreenState &state, Make make, Key key, QWidget *parent)
        : QWidget(parent), _state(state), _make(std::move(make)), _key(std::move(key))
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        connect(&_state, &ExpressScreenState::changed, this, &RecordBox::refresh);
        refresh();
    }

private:
    void refresh()
    {
        // Whatever `make` reads has to be covered by `key`; a value left out of it would stay
        // stale on screen. When `make` returned null, or the content was deleted elsewhere, an
        // equal key does not stop the next attempt.
        const QString key = _key(_state);
        if (_content && key == _shown)
            return;
        _shown = key;
        if (_content) {
            // The old content lives on until the event loop deletes it, and the state may be
            // emitting `changed` right now. Cutting the state's connections to it and to all its
            // descendants keeps a discarded widget from reacting in the meantime.
            QObject::disconnect(&_state, nullptr, _content, nullptr);
            for (QObject *child : _content->findChildren<QObject *>())
                QObject::disconnect(&_state, nullptr, child, nullptr);
            // Hidden and taken out of the layout first, so old and new content never share the box
            // while the deletion is pending.
            _content->hide();
            layout()->removeWidget(_content);
            _content->deleteLater();
        }
        _content = _make(_state, this);
        if (_content)
            layout()->addWidget(_content);
    }

    ExpressScreenState &_state;
    Make _make;
    Key _key;
    QPointer<QWidget> _content;
    QString _shown;
};

// The part of the record both change-list blocks show.
Stamp changesStamp(const ExpressRecord &express)
{
    // Takes in the text of each list as well as its id, so a list edited in place alters the stamp
    // although the count stays the same. The order of the lists matters too.
    Stamp s;
    s.add(qint64(express.changeLists.size()));
    for (const ExpressChangeList &l : express.changeLists)
        s.add(l.id).add(l.createdAt.toString(Qt::ISODateWithMs)).add(l.chars).add(l.contentMd);
    return s.add(express.briefStale).add(express.version.changesMd).add(express.version.number);
}

QString keyOf(const Stamp &stamp)
{
    // Base64 turns arbitrary stamp bytes into plain ASCII, so two keys are equal exactly when the
    // stamp bytes are equal.
    return QString::fromLatin1(stamp.bytes().toBase64());
}

// What the change lists' box is drawn from.
QString changesKey(const ExpressScreenState &s)
{
    // Adds what the block needs beyond the lists: the interview's progress and the busy operation.
    // When an operation starts or ends, busy() changes, the key differs and the box is rebuilt.
    const ExpressInterviewFacts &interview = s.record().interview;
    Stamp stamp = changesStamp(s.record());
    stamp.add(interview.openQuestions)
        .add(interview.sessionId)
        .add(interview.agentState)
        .add(interview.agentError)
        .add(s.busy());
    return keyOf(stamp);
}

// What the iteration's changes are drawn from.
QString iterationKey(const ExpressScreenState &s)
{
    // Leaves out the interview and the busy operation, because iterationChanges() is given only
    // the record. An operation that does not alter the lists, the stale mark or the version's
    // changes therefore causes no redraw.
    return keyOf(changesStamp(s.record()));
}

// Wraps the state's act() for blocks that start operations. If the state is gone by the time the
// block calls it, the work is dropped without being started.
ExpressChangeLists::Act actOf(ExpressScreenState &state)
{
    QPointer<ExpressScreenState> guard(&state);
    return [guard](const QString &id, std::function<QCoro::Task<void>()> work, const QString &done) {
        if (guard)
            detach(guard->act(id, std::move(work), {}, done), guard, QStringLiteral("express operation"));
    };
}

// The agents' open questions, one card per question key; a card stays while
// its question does, so its field keeps text and focus.
class QuestionsBox : public QWidget
{
public:
    QuestionsBox(ExpressScreenState &state, QWidget *parent) : QWidget(parent), _state(state)
    {
        setObjectName(QStringLiteral("express.questions"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        connect(&_state, &ExpressScreenState::changed, this, &QuestionsBox::refresh);
        refresh();
    }

private:
    void refresh()
    {
        // Matches the open questions against the cards by key: known cards are reused, new ones
        // are made, and those whose question has gone are deleted. The result replaces the old
        // table only after that comparison.
        ExpressBuildViewState *b = _state.build();
        QHash<QString, QPointer<ExpressQuestionCard>> keep;
        auto *col = static_cast<QVBoxLayout *>(layout());
        int at = 0;
        QPointer<ExpressScreenState> guard(&_state);
        for (const LaneQuestion &question : b->questions()) {
            const QString key = ExpressQuestions::questionKey(*b, question.text);
            // Null both for an unknown key and for a card that was destroyed elsewhere; either way
            // a new card is made.
            QPointer<ExpressQuestionCard> card = _cards.value(key);
            if (!card) {
                card = new ExpressQuestionCard(
                    b, question, &_state.answerMemory,
                    [guard]() -> QCoro::Task<void> {
                        if (guard) {
                            auto reload = guard->load();
                            co_await std::move(reload);
                        }
                    },
                    this);
            }
            // Inserting a card that is already in the layout moves it, so the order follows the
            // questions. With cards A, B and questions B, C: B goes to 0, giving B, A; C goes to
            // 1, giving B, C, A; then A is deleted below.
            col->insertWidget(at++, card);
            keep.insert(key, card);
        }
        // Deletion is deferred because the update may have been set off by the very card that is
        // leaving, whose code could still be running.
        for (auto it = _cards.begin(); it != _cards.end(); ++it)
            if (!keep.contains(it.key()) && it.value())
                it.value()->deleteLater();
        _cards = keep;
        // Published as a property so that code outside can tell whether there is anything to show.
        // Under a parent named "express.build" the box leaves its own visibility alone; elsewhere
        // it hides itself when empty.
        setProperty("hasCards", !_cards.isEmpty());
        if (parentWidget() && parentWidget()->objectName() != QLatin1String("express.build"))
            setVisible(!_cards.isEmpty());
    }

    ExpressScreenState &_state;
    QHash<QString, QPointer<ExpressQuestionCard>> _cards;
};

// Builds the interview step together with its change lists, audit and critic. All three are
// children of the step, so they live and die with it, and update() carries each later change of
// the record or the busy operation into the same step.
QWidget *interviewBlock(ExpressScreenState &state, QWidget *parent)
{
    QPointer<ExpressScreenState> guard(&state);
    ExpressInterviewStep::Host host;
    host.project = state.project().id;
    host.act = [guard](QString id, std::function<QCoro::Task<void>()> operation, QString done) {
        if (guard)
            detach(guard->act(id, std::move(operation), {}, done), guard, QStringLiteral("express operation"));
    };
    host.openInterview = state.callbacks().openInterview;
    host.setError = [guard](QString error) {
        if (guard)
            guard->setError(error);
    };
    const QString projectId = state.project().id;
    auto *step = new ExpressInterviewStep(host, parent);
    QPointer<ExpressInterviewStep> stepGuard(step);
    ExpressChangeLists::Act act = actOf(state);
    // The version number is read when the user asks for a change list, not when the block is
    // built, so it is the current one after any reloads. The step is guarded as well, since it
    // serves as the context of the detached task.
    step->setAddChangeList([guard, stepGuard, projectId, act] {
        if (guard && stepGuard)
            detach(ExpressChangeLists::addChanges(stepGuard, projectId, guard->number(), act), stepGuard,
                   QStringLiteral("express change list"));
    });

    ExpressAuditBlock::Actions audit;
    audit.run = [guard] {
        if (guard)
            guard->runTechAudit();
    };
    audit.decide = [guard](QMap<QString, QString> decisions) {
        if (guard)
            guard->decideAudit(std::move(decisions));
    };
    audit.openInterview = state.callbacks().openInterview;
    auto *auditBlock = new ExpressAuditBlock(audit, step);

    ExpressCriticBlock::Host critic;
    critic.project = projectId;
    critic.setBusy = [guard](QString busy) {
        if (guard)
            guard->setBusy(busy);
    };
    // Lets the critic wait for the reload to finish before it goes on; with the state gone it
    // completes at once.
    critic.reload = [guard]() -> QCoro::Task<void> {
        if (guard) {
            auto t = guard->load();
            co_await std::move(t);
        }
    };
    auto *criticBlock = new ExpressCriticBlock(critic, step);

    // Only this part is rebuilt when its key changes. The step around it and its audit and critic
    // blocks stay in place.
    QWidget *changes = new RecordBox(
        state,
        [projectId](ExpressScreenState &s, QWidget *p) {
            return ExpressChangeLists::changesBlock(projectId, s.record(), s.busy(), actOf(s), p);
        },
        changesKey, step);
    step->setBlocks(changes, auditBlock, criticBlock);
    auto refresh = [guard, stepGuard] {
        if (guard && stepGuard)
            stepGuard->update(guard->record(), guard->busy());
    };
    // The step is the connection's context, so the updates end when it is deleted. The direct call
    // after this fills it with the record that is already there, without waiting for the next
    // change.
    QObject::connect(&state, &ExpressScreenState::changed, step, refresh);
    refresh();
    return step;
}

QWidget *appearanceBlock(ExpressScreenState &state, QWidget *parent)
{
    QPointer<ExpressScreenState> guard(&state);
    ExpressAppearanceStep::Host host;
    host.project = state.project().id;
    host.act = [guard](QString id, std::function<QCoro::Task<void>()> operation, QString done) {
        if (guard)
            detach(guard->act(id, std::move(operation), {}, done), guard, QStringLiteral("express operation"));
    };
    host.openDesigns = state.callbacks().openDesigns;
    // Rows, row stamps and banners come from makers bound to this state, while the banners' key is
    // passed as a plain function with nothing bound to it.
    host.row = ExpressDesignOps::rowsFor(state, parent);
    host.rowStamp = ExpressDesignOps::rowStampsFor(state);
    host.agentBanners = ExpressDesignOps::bannersFor(state);
    host.bannersKey = &ExpressDesignOps::bannersKey;
    auto *step = new ExpressAppearanceStep(host, parent);
    QPointer<ExpressAppearanceStep> stepGuard(step);
    auto refresh = [guard, stepGuard] {
        if (guard && stepGuard)
            stepGuard->update(guard->record(), guard->busy());
    };
    QObject::connect(&state, &ExpressScreenState::changed, step, refresh);
    refresh();
    return step;
}

// Collects a picture of the state at this moment together with the callbacks. The step sees a
// newer record or fix stage only when it is given fresh inputs, which versionsBlock() does on each
// change. `context` is the widget handed to the fix operation and is held weakly, because the
// callback may run much later.
ExpressVersionsStep::Inputs versionsInputs(ExpressScreenState &s, QPointer<QWidget> context)
{
    QPointer<ExpressScreenState> guard(&s);
    ExpressVersionsStep::Inputs in;
    in.express = s.record();
    in.busy = s.busy();
    in.fixStage = s.fixStage();
    in.fixError = s.fixError();
    in.fixRuns = s.fixRuns();
    in.act = actOf(s);
    in.onFix = [guard, context] {
        if (guard)
            ExpressScreenOps::fix(*guard, context);
    };
    in.onOpenInterview = s.callbacks().openInterview;
    in.onOpenFiles = s.callbacks().openFiles;
    in.onSetFlow = s.callbacks().setFlow;
    in.onOpenAgentChat = [guard](const QString &lane) {
        if (guard)
            guard->openAgentChat(lane);
    };
    in.onNotice = [guard](const QString &notice) {
        if (guard)
            guard->setNotice(notice);
    };
    return in;
}

// One step for the block's life, updated in place: its dialogs (the change
// list, the confirmations, the journal) outlive every reload.
QWidget *versionsBlock(ExpressScreenState &state, QWidget *parent)
{
    QPointer<ExpressScreenState> guard(&state);
    // The step cannot be its own context before it exists, so the parent stands in for it here.
    // The setInputs() call before the return swaps in inputs whose context is the step itself.
    auto *step = new ExpressVersionsStep(state.project(), versionsInputs(state, parent), parent);
    QPointer<ExpressVersionsStep> stepGuard(step);
    QObject::connect(&state, &ExpressScreenState::changed, step, [guard, stepGuard] {
        if (guard && stepGuard)
            stepGuard->setInputs(versionsInputs(*guard, stepGuard.data()));
    });
    step->setInputs(versionsInputs(state, step));
    return step;
}

QWidget *actionsPanel(ExpressScreenState &state, QWidget *parent)
{
    auto *panel = new PendingActionsPanel(state.project(), parent);
    QPointer<ExpressScreenState> guard(&state);
    QPointer<PendingActionsPanel> panelGuard(panel);
    auto inputs = [guard, panelGuard] {
        // The panel can be made before the first load. Until there is a record it gets no inputs,
        // and the `loaded` signal fills it later.
        if (!guard || !panelGuard || !guard->hasRecord())
            return;
        PendingActionsPanel::Inputs in;
        in.express = guard->express();
        in.loadNumber = guard->loadSeq();
        in.planAwaitingApproval = guard->awaitingPlanApproval();
        // Both conditions must hold; the difference is looked at only when the scope can be
        // reviewed at all.
        in.scopeReviewReady = ExpressPlanTiles::canReviewScope(*guard) && ExpressPlanTiles::scopeDifference(*guard);
        in.onReload = [guard]() -> QCoro::Task<void> {
            if (guard) {
                auto t = guard->load();
                co_await std::move(t);
            }
        };
        in.onFocusAction = [guard](const QString &source) {
            if (guard)
                ExpressScreenOps::focusAction(*guard, source);
        };
        in.onOpenInterview = guard->callbacks().openInterview;
        in.onOpenFiles = guard->callbacks().openFiles;
        in.onOpenAgentChat = [guard](const QString &lane) {
            if (guard)
                guard->openAgentChat(lane);
        };
        panelGuard->setInputs(in);
    };
    // Follows `loaded` rather than `changed`, so the start of an operation or a new notice does
    // not by itself reset the panel's inputs. The direct call below covers a panel made after the
    // record has arrived.
    QObject::connect(&state, &ExpressScreenState::loaded, panel, inputs);
    inputs();
    return panel;
}

} // namespace

namespace ExpressScreenBlocks {

// Only hands over the makers; no widget is built here. It keeps no flag of its own:
// ExpressScreensArea::install() calls it behind one.
void install()
{
    ExpressBlocks::set(ExpressBlock::ActionsPanel, actionsPanel);
    ExpressBlocks::set(ExpressBlock::Interview, interviewBlock);
    ExpressBlocks::set(ExpressBlock::Versions, versionsBlock);
    ExpressBlocks::set(ExpressBlock::Appearance, appearanceBlock);
    ExpressBlocks::set(ExpressBlock::IterationChanges, [](ExpressScreenState &state, QWidget *parent) -> QWidget * {
        // iterationChanges() returns a finished widget with no updates of its own, so the box
        // redraws it when iterationKey() changes.
        return new RecordBox(
            state,
            [](ExpressScreenState &s, QWidget *p) { return ExpressChangeLists::iterationChanges(s.record(), p); },
            iterationKey, parent);
    });
    ExpressBlocks::set(ExpressBlock::ZeroIdea, [](ExpressScreenState &state, QWidget *parent) -> QWidget * {
        QPointer<ExpressScreenState> guard(&state);
        // The card is given no link to the state except this callback, which starts a reload of
        // the express record if the state still exists.
        return new ZeroIdeaCard(
            state.project().id, {},
            [guard] {
                if (guard)
                    detach(guard->load(), guard, QStringLiteral("express load"));
            },
            parent);
    });
    ExpressBlocks::set(ExpressBlock::BuildQuestions,
                       [](ExpressScreenState &state, QWidget *parent) { return new QuestionsBox(state, parent); });
}

} // namespace ExpressScreenBlocks
