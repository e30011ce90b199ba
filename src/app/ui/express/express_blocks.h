#pragma once
// The places of the "Экспресс" tab that other areas fill: each block is made
// by a factory registered for it (by the area's install()), given the tab's
// state and the parent. A block is made once per showing of its step and
// lives until the step folds or the tab closes; it listens to
// ExpressScreenState::changed() itself and keeps its inputs across updates.
// A block without a factory is left out.
#include <QWidget>

#include <functional>

class ExpressScreenState;

enum class ExpressBlock {
    ActionsPanel,     // pending actions, above the steps
    IterationChanges, // step 1, versions above 1: the iteration's changes
    ZeroIdea,         // step 1: the first-idea entry card when the record has no idea
    Interview,        // step 1: the interview step (with the critic and audit blocks)
    Appearance,       // step 2: components, prototype and design
    Versions,         // step 5: versions, fixing, next iteration
    BuildQuestions,   // steps 3/4: the agents' questions (one block for all of them)
    PendingChanges,   // steps 3/4: clarifications waiting for a decision
};

class ExpressBlocks
{
public:
    using Factory = std::function<QWidget *(ExpressScreenState &state, QWidget *parent)>;
    // An empty factory unregisters.
    static void set(ExpressBlock block, Factory factory);
    static bool has(ExpressBlock block);
    // The block, or nullptr when none is registered.
    static QWidget *make(ExpressBlock block, ExpressScreenState &state, QWidget *parent);
    static void clearForTests();
};
