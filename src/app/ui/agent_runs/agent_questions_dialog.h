#pragma once
// Walks the user through development questions one at a time, each shown
// by a question card, and closes by itself once every question in it is
// settled. Gives the number of questions closed in it; dismissing it
// (Escape, the window's close button) gives 0.
#include "models/project.h"
#include "services/agent_runs/agent_questions_view_state.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class AgentQuestionCard;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class AgentQuestionsDialog : public QDialog
{
    Q_OBJECT
public:
    AgentQuestionsDialog(Project project, QList<DevQuestion> questions, QString title,
                         std::function<void(QString id)> onAnswered, QMap<QString, QStringList> holds = {},
                         QWidget *parent = nullptr);

    int position() const { return _position; }
    int closedCount() const { return int(_closed.size()); }
    bool isClosed(const QString &id) const { return _closed.contains(id); }
    QList<DevQuestion> items() const { return _items; }
    QString positionText() const;
    // The card of the current question; none while it is closed.
    AgentQuestionCard *currentCard() const;
    // The dialog's size inside a window of this size.
    static QSize sizeFor(const QSize &window);

    // Paging (the arrows): one forward or back, cyclically.
    void go(int step);
    // A card settled the current question: the next open one, or the end.
    void next();
    QCoro::Task<void> reload();

    void reject() override;
    void done(int result) override;

private:
    void show();
    QString idOf(int index) const;

    Project _project;
    QList<DevQuestion> _items;
    QString _title;
    std::function<void(QString)> _onAnswered;
    QMap<QString, QStringList> _holds;
    int _position = 0;
    QSet<QString> _closed;
    bool _finished = false;

    QLabel *_positionLabel = nullptr;
    QToolButton *_prev = nullptr;
    QToolButton *_nextButton = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
    // One card per question, so each keeps its choice, own answer and action.
    QHash<QString, QPointer<AgentQuestionCard>> _cards;
    QWidget *_closedView = nullptr;
};

// Opens the dialog (window-modal over parent) and gives the number of
// questions closed in it, 0 when it was dismissed.
QCoro::Task<int> showAgentQuestionsDialog(QWidget *parent, std::function<void(QString id)> onAnswered, Project project,
                                          QList<DevQuestion> questions, QString title,
                                          QMap<QString, QStringList> holds = {});
