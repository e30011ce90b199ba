#pragma once
// Questions to Kelra about one team task or one meeting, in text: the
// conversation with what Kelra did for each answer. The voice talk needs
// the meeting room, which this build lacks.
#include "ui/standups/standup_ui.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

class QLineEdit;
class QPushButton;
class QScrollArea;

class KelraAskScreen final : public StandupPage
{
    Q_OBJECT
public:
    struct Message
    {
        QString role; // "user" or "assistant"
        QString content;
        QList<QJsonObject> actions;
    };

    KelraAskScreen(const QString &kind, const QString &targetId, const QString &targetTitle, QWidget *parent = nullptr);

    QList<Message> messages() const { return _messages; }
    bool busy() const { return _busy; }
    // The history sent with a question: every earlier message, without actions.
    static QJsonArray history(const QList<Message> &messages);

private:
    QCoro::Task<void> send();
    void render();

    QString _kind;
    QString _targetId;
    QString _targetTitle;
    QList<Message> _messages;
    bool _busy = false;
    QVBoxLayout *_conversation = nullptr;
    QScrollArea *_scroll = nullptr;
    QLineEdit *_question = nullptr;
    QPushButton *_send = nullptr;
};
