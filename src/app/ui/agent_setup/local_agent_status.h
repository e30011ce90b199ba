#pragma once
// The status row of one local agent: found or not, signed in or not, or
// waiting for the user, with the one button that opens its setup window.
// Built once; updated in place when the setup, the runner, the attention
// or the probe changes.
#include <QWidget>

class QLabel;
class QPushButton;

class LocalAgentStatus : public QWidget
{
    Q_OBJECT
public:
    LocalAgentStatus(const QString &agent, bool titled, QWidget *parent = nullptr);

    QString text() const;
    QString buttonText() const;

private:
    void render();
    void open();

    QString _agent;
    bool _titled = false;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_text = nullptr;
    QPushButton *_button = nullptr;
    QLabel *_badge = nullptr;
};
