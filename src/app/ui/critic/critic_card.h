#pragma once
// The small elements that show a document's critic state outside the critic
// dialog: the score pill, the progress line, the chip of document rows, the
// card of a stage result, the next-step button table and the confirmation
// of a full re-review. They read the critic records and never call the
// service: every action goes back to the host, which rebuilds them from
// fresh records (they keep no state of their own).
#include "services/critic/critic_records.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <optional>

class NolvaTokens;

// Colour of a severity: "stop" red, "problem" amber, "risk" blue, others grey.
QColor criticSeverityColor(const NolvaTokens &tokens, const QString &severity);
// Colour of a score tone: none grey, bad red, warn amber, calm blue, good green.
QColor criticToneColor(const NolvaTokens &tokens, CriticTone tone);

// Icon and text of the button of a next step; nothing for "wait", "none"
// and unknown actions.
struct CriticNextButton
{
    QString icon;
    QString text;
};
std::optional<CriticNextButton> criticNextButton(const QString &action);
// "review" and "check" start critic work and need edit rights.
bool criticNextNeedsEdit(const QString &action);

// A fully rounded label: the text in the colour on the colour at 12 %.
class CriticPill : public QLabel
{
    Q_OBJECT
public:
    CriticPill(const QString &text, const QColor &color, bool bold, int fontSize, QWidget *parent = nullptr);
};

// The bold score pill of a review in its tone's colour; nullptr without a score.
CriticPill *criticScore(const CriticReview &review, int fontSize, QWidget *parent = nullptr);

// One line: a small turning ring and the text.
class CriticProgress : public QWidget
{
    Q_OBJECT
public:
    explicit CriticProgress(const QString &text, QWidget *parent = nullptr);
    QLabel *label() const { return _label; }

private:
    QLabel *_label = nullptr;
};

// The compact chip of a document row; pressing calls `pressed` (the host
// opens the critic dialog). Object name "critic.chip".
class CriticChip : public QPushButton
{
    Q_OBJECT
public:
    CriticChip(const std::optional<CriticSummary> &summary, std::function<void()> pressed, QWidget *parent = nullptr);
    QColor color() const { return _color; }

private:
    QColor _color;
};

// The critic card of a stage result. `subject` names the reviewed document
// inside sentences ("бриф"). An absent action disables what calls it; with
// no open action the card is not a tap target.
class CriticCard : public QFrame
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> open;
        std::function<void(QString action)> next;
        std::function<void()> fullReview;
    };
    CriticCard(const std::optional<CriticSummary> &summary, const QString &subject, bool busy, const QString &error,
               Actions actions, QWidget *parent = nullptr);

    bool tappable() const { return bool(_actions.open); }
    QPushButton *nextButton() const { return _next; }
    QPushButton *fullReviewButton() const { return _full; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Actions _actions;
    QPushButton *_next = nullptr;
    QPushButton *_full = nullptr;
};

// Asks whether the critic should review the subject whole again; true only
// when "Проверить заново" closed the dialog.
QCoro::Task<bool> confirmCriticFullReview(QWidget *context, QString subject);
