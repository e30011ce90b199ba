#pragma once
// The versions panel's top for team members: the component chips and the
// build card of the selected component (engine, its set-up buttons, the
// agent build, the manual start, the reference screenshot, the critic's
// second attempt, a running build's stage, log and stop). Built once;
// render() follows the tab's state.
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class MockupScreenState;
class FlowLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class MockupComponentChips : public QWidget
{
public:
    MockupComponentChips(MockupScreenState *state, QWidget *parent = nullptr);
    void render();

private:
    MockupScreenState *_state;
    FlowLayout *_flow = nullptr;
    QStringList _ids;
    QHash<QString, QToolButton *> _chips;
    QToolButton *_none = nullptr;
};

class MockupBuildCard : public QWidget
{
public:
    MockupBuildCard(MockupScreenState *state, QWidget *parent = nullptr);
    void render();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The build button's label at the card's width: cut with "…" where it
    // does not fit, so the card never grows past the panel.
    void fitBuildLabel();

    MockupScreenState *_state;
    QLabel *_hint = nullptr;
    QPushButton *_reloadComponents = nullptr;
    QWidget *_card = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_reference = nullptr;
    QWidget *_running = nullptr;
    QLabel *_stage = nullptr;
    QProgressBar *_progress = nullptr;
    QPlainTextEdit *_log = nullptr;
    QPushButton *_stop = nullptr;
    QWidget *_idle = nullptr;
    QLabel *_statusIcon = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_build = nullptr;
    QPushButton *_settings = nullptr;
    QPushButton *_recheck = nullptr;
    QPushButton *_kimi = nullptr;
    QPushButton *_claude = nullptr;
    QLabel *_error = nullptr;
    QWidget *_critic = nullptr;
    QString _iconShown;
    QString _buildLabel;
};
