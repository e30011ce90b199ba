#pragma once
// The pending usage-limit continuations of one chat (chat mode) or the
// express continuations of a project (project mode, no chat): per
// continuation a clock icon, the countdown (or the pause text), in project
// mode the lane, and a button that cancels it. Takes no space when there is
// none. Follows the continuation keeper (every second while one is pending)
// and the settings, in place: rows are kept by continuation.
#include <QString>
#include <QWidget>

#include <memory>

struct AgentContinuation;
class KeyedRows;

class AgentContinuationCard : public QWidget
{
    Q_OBJECT
public:
    AgentContinuationCard(QString project, QString chat = {}, QString lane = {}, QWidget *parent = nullptr);
    ~AgentContinuationCard() override;

    // The titles shown, in order (tests and the screens' own checks).
    QStringList titles() const;
    void rebuild();

private:
    QString _project;
    QString _chat;
    QString _lane;
    QWidget *continuationRow(const std::shared_ptr<AgentContinuation> &continuation);

    std::unique_ptr<KeyedRows> _rows;
};
