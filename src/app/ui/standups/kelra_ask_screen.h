#pragma once
// Questions to Kelra about one team task or one meeting: the text
// conversation with what Kelra did for each answer, and the voice talk in
// the service's room, shown through the meetings' room view (absent when
// meetings give none). The conversation survives a talk; leaving the screen
// during one leaves the room.
#include "models/standup_records.h"
#include "ui/standups/standup_ui.h"

#include <QCoro/QCoroTask>

#include <QList>

#include <memory>

class KeyedRows;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

class KelraAskScreen final : public StandupPage
{
    Q_OBJECT
public:
    struct Message
    {
        QString role; // "user" or "assistant"
        QString content;
        QList<KelraAction> actions;
    };

    KelraAskScreen(const QString &kind, const QString &targetId, const QString &targetTitle, QWidget *parent = nullptr);
    ~KelraAskScreen() override;

    QList<Message> messages() const { return _messages; }
    bool busy() const { return _busy; }
    bool inRoom() const { return _inRoom; }
    // The history sent with a question: every earlier message, without actions.
    static QList<KelraTurn> history(const QList<Message> &messages);

private:
    QCoro::Task<void> send();
    QCoro::Task<void> talk();
    QCoro::Task<void> hangUp();
    void render();
    void showRoom();

    QString _kind;
    QString _targetId;
    QString _targetTitle;
    QList<Message> _messages;
    bool _busy = false;
    bool _inRoom = false;
    bool _hangingUp = false;
    QString _conferenceId; // the room of the talk
    QStackedWidget *_stack = nullptr;
    QWidget *_roomPage = nullptr;
    QWidget *_roomView = nullptr;
    QPushButton *_voice = nullptr;
    std::unique_ptr<KeyedRows> _bubbles;
    QScrollArea *_scroll = nullptr;
    QLineEdit *_question = nullptr;
    QPushButton *_send = nullptr;
};
