#pragma once
// Offers a project whose code already exists to skip the coding stage and
// go straight to build and release on the service's infrastructure. Asks
// the service once when made; takes no room unless the skip is offered.
#include "services/coding/skip_coding_view_state.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

class SkipCodingCard : public QWidget
{
    Q_OBJECT
public:
    SkipCodingCard(QString projectId, std::function<void()> onSkipped, QWidget *parent = nullptr);

    std::optional<SkipCodingOffer> info() const { return _state->offer(); }
    bool busy() const { return _state->busy(); }
    QString error() const { return _state->error(); }
    bool offered() const { return _state->offered(); }
    SkipCodingViewState *state() const { return _state; }
    QLabel *text() const { return _text; }
    QPushButton *button() const { return _button; }
    void skip();

Q_SIGNALS:
    // The card's state changed (loaded, busy, skipped, failed).
    void stateChanged();

private:
    QCoro::Task<void> doSkip();
    void refresh();

    SkipCodingViewState *_state = nullptr;
    std::function<void()> _onSkipped;
    QWidget *_box = nullptr;
    QLabel *_text = nullptr;
    QLabel *_errorLabel = nullptr;
    QPushButton *_button = nullptr;
};
