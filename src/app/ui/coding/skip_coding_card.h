#pragma once
// Offers a project whose code already exists to skip the coding stage and
// go straight to build and release on the service's infrastructure. Asks
// the service once when made; takes no room unless the skip is offered.
#include <QCoro/QCoroTask>
#include <QJsonObject>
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

    std::optional<QJsonObject> info() const { return _info; }
    bool busy() const { return _busy; }
    QString error() const { return _error; }
    bool offered() const;
    QLabel *text() const { return _text; }
    QPushButton *button() const { return _button; }
    void skip();

Q_SIGNALS:
    // The card's state changed (loaded, busy, skipped, failed).
    void stateChanged();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> doSkip();
    void refresh();

    QString _projectId;
    std::function<void()> _onSkipped;
    std::optional<QJsonObject> _info;
    bool _busy = false;
    QString _error;
    QWidget *_box = nullptr;
    QLabel *_text = nullptr;
    QLabel *_errorLabel = nullptr;
    QPushButton *_button = nullptr;
};
