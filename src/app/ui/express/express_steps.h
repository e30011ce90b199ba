#pragma once
// The step list of the "Экспресс" tab: the header with the version and the
// refresh button, the next-action line, the error and notice banners, the
// pending-actions place and the five step cards with their marks and
// folding. Built once; refresh() updates it from the state. A step body is
// made when its step unfolds (or its kind changes) and dropped when it
// folds; bodies redraw themselves on the state's changed().
#include "services/express_screens/express_view_state.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

// One step card: mark, "N. title", optional preview, body when unfolded.
class ExpressStepCard : public QFrame
{
    Q_OBJECT
public:
    ExpressStepCard(ExpressScreenState &state, int number, QWidget *parent = nullptr);

    int number() const { return _number; }
    ExpressMark mark() const { return _mark; }
    bool unfolded() const { return _body != nullptr; }
    QString title() const;
    QWidget *body() const { return _body; }
    QWidget *preview() const { return _preview; }
    // The user's tap on the title row (nothing for the current step).
    void toggle();

    // Body maker: the kind names what it makes; a new kind rebuilds the body.
    struct Body
    {
        QString kind;
        std::function<QWidget *(QWidget *parent)> make;
    };
    void refresh(const QString &title, ExpressMark mark, bool expandByDefault, const Body &body,
                 const Body &preview = {});

    // Icon name, tooltip and colour of a mark.
    static QString markIcon(ExpressMark mark);
    static QString markTip(ExpressMark mark);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void restyle();

    ExpressScreenState &_state;
    int _number;
    ExpressMark _mark = ExpressMark::Todo;
    QLabel *_markIcon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_chevron = nullptr;
    // What the icons show now, so an unchanged one is not drawn again.
    QColor _markTint;
    QString _chevronIcon;
    QColor _chevronTint;
    QWidget *_titleRow = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_preview = nullptr;
    QString _previewKind;
    QWidget *_body = nullptr;
    QString _bodyKind;
};

class ExpressSteps : public QWidget
{
    Q_OBJECT
public:
    explicit ExpressSteps(ExpressScreenState &state, QWidget *parent = nullptr);

    void refresh();
    ExpressStepCard *card(int number) const { return _cards.value(number - 1); }
    // The marks of steps 1..5 for a record state.
    static QList<ExpressMark> marks(const QString &next, bool awaitingApproval, bool planning);

    // The product-run body of step 5 (run panel, hint, build report).
    static QWidget *showStep(ExpressScreenState &state, QWidget *parent);
    // The hint under the product run: running app names (in recipe order)
    // of the run; empty when nothing is to be said.
    struct RunComponent
    {
        QString name;
        QString kind; // the recipe kind: "compose", "dockerfile" or an app kind
        bool running = false;
    };
    static QString nextHint(const QList<RunComponent> &components, int number);

private:
    ExpressScreenState &_state;
    QLabel *_header = nullptr;
    QLabel *_nextLine = nullptr;
    QVBoxLayout *_bannerBox = nullptr;
    QWidget *_actionsPanel = nullptr;
    QList<ExpressStepCard *> _cards;
    QString _shownError;
    QString _shownNotice;
};
