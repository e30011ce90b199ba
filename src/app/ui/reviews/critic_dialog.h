#pragma once
// The critic dialog of one document: the head with score and review, the
// failure note, the proposal, the fix check, the findings with their
// decisions, the history and the next step, drawn from the dialog's
// CriticDialogState. The skeleton is built once; each part is redrawn only
// when its own inputs changed, and the findings' ticks and the buttons'
// enabled states are updated in place.
#include "services/reviews/critic_dialog_state.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>

#include <functional>
#include <optional>

class ErrorNotice;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// A part of a column redrawn only when its stamp changes.
class CriticPart : public QWidget
{
    Q_OBJECT
public:
    explicit CriticPart(const QString &objectName, QWidget *parent = nullptr);
    // Builds the content anew when the stamp differs; nullptr hides the part.
    void show(const QByteArray &stamp, const std::function<QWidget *()> &build);
    QWidget *content() const { return _content; }

private:
    QVBoxLayout *_layout = nullptr;
    QWidget *_content = nullptr;
    QByteArray _stamp;
    bool _stamped = false;
};

// Counts the changes of one shown value: its part is built again when the
// count moves.
template<typename T>
class ShownValue
{
public:
    QByteArray stamp(const T &now)
    {
        if (!_seen || !(*_seen == now)) {
            _seen = now;
            ++_changes;
        }
        return QByteArray::number(_changes) + '|';
    }

private:
    std::optional<T> _seen;
    int _changes = 0;
};

class CriticDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CriticDialog(CriticDialogState::Opening opening, QWidget *parent = nullptr);
    ~CriticDialog() override;

    CriticDialogState *state() const { return _state; }
    QScrollArea *scroll() const { return _scroll; }
    // Brings the proposal ("proposal") or the findings (anything else) into view.
    void scrollTo(const QString &anchor);

    // Opens the dialog over context; true when something changed in it,
    // however it was closed.
    static QCoro::Task<bool> open(QWidget *context, CriticDialogState::Opening opening);

    // The questions a finding's "keep" and "ask" buttons open over `parent`.
    static QCoro::Task<std::optional<QPair<QString, QString>>> keepQuestion(QWidget *parent, CriticFinding finding,
                                                                            QList<QPair<QString, QString>> reasons);
    static QCoro::Task<std::optional<QString>> askQuestion(QWidget *parent, CriticFinding finding);

private:
    struct Card
    {
        QWidget *widget = nullptr;
        QCheckBox *tick = nullptr;
        QList<QPushButton *> actions;
        QByteArray stamp;
    };

    struct HeadShown
    {
        CriticSummary summary;
        CriticDocument document;
        QList<QPair<QString, QString>> keepReasons;
        bool operator==(const HeadShown &) const = default;
    };

    void refresh();
    void applyScroll();
    void refreshBody();
    void refreshFindings();
    QWidget *buildHead() const;
    QWidget *buildProposal();
    QWidget *buildCheck() const;
    QWidget *buildNext();
    QWidget *buildHistory();
    Card buildFinding(const CriticFinding &finding, const QByteArray &stamp);
    QString stateText(const CriticFinding &finding) const;
    QColor stateColor(const CriticFinding &finding) const;

    void keep(const CriticFinding &finding);
    void ask(const CriticFinding &finding);
    void fix();
    void fullReview();
    QCoro::Task<void> keepFlow(CriticFinding finding);
    QCoro::Task<void> askFlow(CriticFinding finding);
    QCoro::Task<void> fullReviewFlow();

    CriticDialogState *_state = nullptr;
    QLabel *_intro = nullptr;
    CriticPart *_next = nullptr;
    ErrorNotice *_actionError = nullptr;
    QStackedWidget *_body = nullptr;
    QWidget *_spinner = nullptr;
    ErrorNotice *_loadError = nullptr;
    QScrollArea *_scroll = nullptr;
    CriticPart *_head = nullptr;
    CriticPart *_proposal = nullptr;
    CriticPart *_check = nullptr;
    QWidget *_findingsKey = nullptr;
    QWidget *_findings = nullptr;
    QLabel *_findingsTitle = nullptr;
    QPushButton *_selectAll = nullptr;
    QPushButton *_fix = nullptr;
    QPushButton *_checkFixes = nullptr;
    QLabel *_hint = nullptr;
    QLabel *_decisions = nullptr;
    QLabel *_noRights = nullptr;
    QLabel *_none = nullptr;
    QVBoxLayout *_cardsColumn = nullptr;
    QHash<QString, Card> _cards;
    QStringList _cardOrder;
    QWidget *_history = nullptr;
    QToolButton *_historyToggle = nullptr;
    CriticPart *_historyLines = nullptr;
    QPushButton *_fullReview = nullptr;
    QPushButton *_refresh = nullptr;
    QPushButton *_done = nullptr;
    QList<QPushButton *> _partActions; // buttons of redrawn parts, disabled while busy
    ShownValue<HeadShown> _headSeen;
    ShownValue<std::optional<CriticProposal>> _proposalSeen;
    ShownValue<std::pair<std::optional<CriticCheck>, std::optional<CriticFailure>>> _checkSeen;
    ShownValue<QList<CriticHistoryItem>> _historySeen;
    bool _proposalOpen = false;
    bool _idle = true;     // busy was empty at the last redraw
    QString _scrollTarget; // a place to reach once the range allows it
};
