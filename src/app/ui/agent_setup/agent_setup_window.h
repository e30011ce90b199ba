#pragma once
// The guided setup window of one agent: four numbered steps (check,
// install, sign-in, done) over the agent's shared AgentSetup (or a private
// preview one), every button calling one of its operations. Built once;
// every change of the setup updates it in place. While it shows an agent,
// that agent raises no attention. With a setup host mounted the window
// stands inside it over the whole application (hosted); otherwise it is a
// dialog over the caller's window. GUI thread only.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

class AgentSetup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class AgentSetupWindow : public QDialog
{
    Q_OBJECT
public:
    AgentSetupWindow(const QString &agent, bool preview, QWidget *parent = nullptr, bool hosted = false);
    ~AgentSetupWindow() override;

    // Opens the window of agent: in the mounted setup host, else over
    // context's window; a window already open is closed first (its request
    // is complete).
    static AgentSetupWindow *open(const QString &agent, QWidget *context, bool preview = false);
    // The agent that waits first, "claude" when none (agent empty).
    static AgentSetupWindow *openWaiting(const QString &agent, QWidget *context = nullptr);
    static AgentSetupWindow *current();

    QString agent() const { return _agent; }
    AgentSetup *setup() const;
    QString note() const { return _note; }
    bool hosted() const { return _hosted; }
    void switchTo(const QString &agent);
    // Closes the window: the host's request ends, or the dialog closes.
    void closeWindow();
    // The window is going (replaced or closed): the agent it showed is no
    // longer being viewed, even before the widget itself is deleted.
    void release();

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Whether a window opened on s searches for the program again.
    static bool searchAgain(const AgentSetup *s);
    struct Progress
    {
        QWidget *box = nullptr;
        QLabel *stage = nullptr;
        QLabel *log = nullptr;
    };
    struct StepFrame
    {
        QWidget *frame = nullptr;
        QLabel *heading = nullptr;
        QWidget *content = nullptr;
    };

    void build();
    StepFrame addStep(QVBoxLayout *into, int number, const QString &title);
    Progress progress(QVBoxLayout *into);
    QLabel *box(QVBoxLayout *into, const QColor &tint, const QString &name);
    void track();
    void render();
    void renderProgress(const Progress &p);
    void setNote(const QString &note);
    void copy(const QString &text, const QString &note);
    void sendKey();
    void sendPastedCode();

    QString _agent;
    QString _ownAgent;
    bool _preview = false;
    bool _hosted = false;
    QWidget *_card = nullptr; // the raised card of the hosted form
    bool _released = false;
    AgentSetup *_previewSetup = nullptr;
    QPointer<AgentSetup> _tracked;
    QString _note;
    QString _layer;

    QPushButton *_agentButtons[3] = {};
    QLabel *_about = nullptr;
    StepFrame _steps[4];
    Progress _checkProgress, _installProgress, _loginProgress;
    QLabel *_found = nullptr;
    QLabel *_installed = nullptr;
    QLabel *_installNote = nullptr;
    QLabel *_installError = nullptr;
    QLabel *_installInfo = nullptr;
    QPushButton *_install = nullptr;
    QPushButton *_manualButton = nullptr;
    QPushButton *_stop = nullptr;
    QPushButton *_checkNow = nullptr;
    QWidget *_manual = nullptr;
    QPushButton *_openTerminal = nullptr;
    QLabel *_command = nullptr;
    QLabel *_signedIn = nullptr;
    QWidget *_loginBody = nullptr;
    QLabel *_loginAbout = nullptr;
    QWidget *_methods = nullptr;
    QList<QPushButton *> _methodButtons;
    QLabel *_methodNote = nullptr;
    QWidget *_keyRow = nullptr;
    QLineEdit *_keyField = nullptr;
    QPushButton *_keyButton = nullptr;
    QWidget *_panel = nullptr;
    QWidget *_codeBlock = nullptr;
    QLabel *_code = nullptr;
    QWidget *_urlBlock = nullptr;
    QLabel *_urlAbout = nullptr;
    QPushButton *_openPage = nullptr;
    QLabel *_url = nullptr;
    QWidget *_pasteRow = nullptr;
    QLabel *_pastePrompt = nullptr;
    QLineEdit *_codeField = nullptr;
    QPushButton *_sendCode = nullptr;
    QLabel *_waitingUrl = nullptr;
    QLabel *_outputTail = nullptr;
    QLabel *_loginInfo = nullptr;
    QLabel *_loginError = nullptr;
    QPushButton *_loginStart = nullptr;
    QPushButton *_loginCancel = nullptr;
    QPushButton *_confirm = nullptr;
    QPushButton *_terminal = nullptr;
    QLabel *_ready = nullptr;
    QPushButton *_relogin = nullptr;
    QLabel *_noteLabel = nullptr;
    QPushButton *_done = nullptr;
    QPushButton *_close = nullptr;
};

// Opens the setup window of agent (see AgentSetupWindow::open) and completes
// when that window closes or a newer request replaces it.
QCoro::Task<void> showAgentSetup(QWidget *context, QString agent, bool preview = false);
