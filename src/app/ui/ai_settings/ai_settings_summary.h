#pragma once
// The AI settings in short, for the settings panel: who does development,
// prototypes and design and the other AI work; a note of what the window
// holds; and the button that opens it, with a "!" and an amber line while an
// agent waits for the user (the window then opens at that agent's card).
// Follows the settings, the account and the agent setup's attention.
#include <QWidget>

class QLabel;
class QPushButton;

class AiSettingsSummary final : public QWidget
{
    Q_OBJECT
public:
    explicit AiSettingsSummary(QWidget *parent = nullptr);

    // The section the button opens: the first waiting agent, or none.
    QString openSection() const { return _section; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void redraw();
    void placeBadge();

    QLabel *_summary = nullptr;
    QPushButton *_open = nullptr;
    QLabel *_badge = nullptr;
    QLabel *_waiting = nullptr;
    QString _section;
};
