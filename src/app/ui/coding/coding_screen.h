#pragma once
// The coding tab of a project ("С ИИ" of "Чаты"): the chat list on the
// left, the shown service's conversation on the right with the banners,
// the flow bar, the cards and the input bar above and below it. A view over
// CodingService: it keeps no conversation data, every action is an
// operation of the shown service (the main one, or the lane service picked
// in the list). Built once; every change of any coding service updates it
// in place.
#include "core/workplace_check.h"
#include "models/project.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AgentContinuationCard;
class AutoStopCard;
class ChatListModel;
class CodingService;
class ConversationView;
class FlowBar;
class QFrame;
class QHBoxLayout;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class SkipCodingCard;
struct ChatTile;

struct CodingScreenParams
{
    Project project;
    bool express = false;
    std::function<void()> onOpenFiles;
    std::function<void()> onOpenLocal; // absent: the user may not manage infrastructure
    std::function<void()> onOpenInfra; // same
};

class CodingScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    // The least width of the task field.
    static constexpr int minimumTaskWidth = 144;

    explicit CodingScreen(CodingScreenParams params, QWidget *parent = nullptr);
    ~CodingScreen() override;

    void projectCall(const QString &op, const QJsonObject &args) override;

    // The shown service: the lane service the user picked, else the main one.
    CodingService *shown() const;
    CodingService *main() const { return _main; }
    const CodingScreenParams &params() const { return _params; }

    // The actions behind the controls (also what the tests drive).
    void newChat();
    void openTile(int row);
    void deleteTile(int row);
    void send();
    void stopTurn();
    void togglePause();
    void openWorkplace();
    void openQuestions();
    void answerAgentQuestions();
    void startAuto();
    void copy(const QString &text);
    // Updates everything from the services (what a change notification does).
    void refresh();

    ChatListModel *chatModel() const { return _chatModel; }
    QListView *chatList() const { return _chatList; }
    ConversationView *conversation() const { return _conversation; }
    QPlainTextEdit *taskField() const { return _field; }
    QPushButton *sendButton() const { return _send; }
    FlowBar *flowBar() const { return _flowBar; }
    // The workplace checks as the banner reads them (the live folder row).
    QList<WorkplaceCheck> liveChecks() const;
    // The labels of the failed required checks.
    QStringList workplaceProblems() const;
    // The project ids whose readiness check ran (and when); shared by screens.
    static QHash<QString, QDateTime> &checkedAt();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildChatColumn();
    QWidget *buildInputBar();
    // The allow-all chip beside the field, or above it when the bar is too
    // narrow for its words there.
    void placeChip();
    void buildBanners();
    void refreshBanners(CodingService *svc);
    void refreshInputBar(CodingService *svc);
    void refreshErrorArea(CodingService *svc);
    // The remedies' buttons are on while the agent setup offers the window.
    void refreshSetupButtons();
    void onActivity();
    void checkWorkplace();
    QCoro::Task<void> runCheck();
    QCoro::Task<void> doSend(QString text);
    QCoro::Task<void> doPause();
    QCoro::Task<void> doOpenTile(int row);
    QCoro::Task<void> doDeleteTile(int row);
    QCoro::Task<void> doOpenQuestions();
    QCoro::Task<void> doAnswerAgentQuestions();
    QCoro::Task<void> doOpenWorkplace();
    QCoro::Task<void> doStopTurn();
    QMap<QString, QStringList> holds() const;

    CodingScreenParams _params;
    QPointer<CodingService> _main;
    std::optional<QList<WorkplaceCheck>> _checks;
    QString _checkedDir;
    bool _refreshQueued = false;

    // chat list
    ChatListModel *_chatModel = nullptr;
    QListView *_chatList = nullptr;

    // conversation column
    QFrame *_noDir = nullptr;
    QPushButton *_noDirButton = nullptr;
    SkipCodingCard *_skipCard = nullptr;
    QFrame *_workplace = nullptr;
    QLabel *_workplaceText = nullptr;
    FlowBar *_flowBar = nullptr;
    QPushButton *_pause = nullptr;
    QLabel *_pausedLine = nullptr;
    QWidget *_continuationHost = nullptr;
    QPointer<AgentContinuationCard> _continuation;
    QString _continuationKey;
    QFrame *_questionsNotice = nullptr;
    QLabel *_questionsNoticeText = nullptr;
    QPushButton *_questionsButton = nullptr;
    QWidget *_errorArea = nullptr;
    QLabel *_errorText = nullptr;
    QPushButton *_installClaude = nullptr;
    QPointer<QWidget> _loginCard; // the inline sign-in card of _loginAgent
    QString _loginAgent;
    QPushButton *_agentSetup = nullptr;
    ConversationView *_conversation = nullptr;
    QFrame *_questionBanner = nullptr;
    QLabel *_questionText = nullptr;
    QFrame *_permissionBanner = nullptr;
    QLabel *_permissionText = nullptr;
    QPushButton *_always = nullptr;

    // input bar
    QToolButton *_allowAll = nullptr;
    QWidget *_chip = nullptr;
    QWidget *_inputBar = nullptr;
    QHBoxLayout *_chipLine = nullptr;
    QHBoxLayout *_inputRow = nullptr;
    QPlainTextEdit *_field = nullptr;
    QPushButton *_send = nullptr;
    QPushButton *_stop = nullptr;
};
