#pragma once
// Every agent the program runs on this computer right now (the agent
// registry): what it is, what it works on, whether it is busy, since when,
// and buttons that stop one agent or all of them. Follows every change of
// the registry and, every 2 s while shown, the busy state and times; rows
// are kept by registry id and updated in place.
#include "core/clock.h"

#include <QDateTime>
#include <QSet>
#include <QWidget>

#include <memory>

class KeyedRows;

class AgentRunsPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refresh{2000};

    explicit AgentRunsPanel(QWidget *parent = nullptr);
    ~AgentRunsPanel() override;

    // "с 09:05 (1 ч 12 мин)".
    static QString sinceText(const QDateTime &started, const QDateTime &now);
    // Ids whose stop is under way.
    QSet<int> stopping() const { return _stopping; }
    void rebuild();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<void> stopOne(int id);
    QCoro::Task<void> stopEvery();

    class RunRow;
    std::unique_ptr<KeyedRows> _rows;
    ClockTimer _timer;
    QSet<int> _stopping;
};
