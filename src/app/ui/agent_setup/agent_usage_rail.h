#pragma once
// The usage of the local agents' subscriptions: the rail under the project
// screen's side menu (thin bars per shown agent), its details popover and
// the check boxes of whose usage is shown. They read the usage pollers and
// follow the settings store; hidden agents take no space.
#include "services/agent_setup/agent_usage.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class BusySpinner;
class QCheckBox;
class QLabel;
class QLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace AgentUsageText {
// "Сессия", "Неделя", "Месяц · общий", "Месяц · код", "N мин" or the text;
// " · " and the label after it when there is one.
QString windowName(const UsageLimit &limit);
// An ISO-8601 time as local "DD.MM HH:MM"; other text unchanged.
QString formatReset(const QString &text);
// Error colour from 90 %, orange from 80 %, green below.
QColor colorOf(int percent);
// The shown agents in the order codex, claude, kimi.
QList<LocalAgent> shownAgents();
// "Codex", "Claude", "Kimi".
QString shortName(LocalAgent agent);
} // namespace AgentUsageText

// A thin bar filled to a percentage in its usage colour.
class UsageBar : public QWidget
{
    Q_OBJECT
public:
    explicit UsageBar(int height, QWidget *parent = nullptr);
    void setPercent(int percent);
    int percent() const { return _percent; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _percent = 0;
};

class AgentUsagePopover;

class AgentUsageRail : public QAbstractButton
{
    Q_OBJECT
public:
    explicit AgentUsageRail(QWidget *parent = nullptr);
    ~AgentUsageRail() override;

    // The open popover, or null.
    AgentUsagePopover *popover() const;
    void toggle();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Line
    {
        LocalAgent agent;
        QWidget *row = nullptr;
        QLabel *none = nullptr;
        QList<UsageBar *> bars;
    };
    void render();

    QList<Line> _lines;
    QPointer<AgentUsagePopover> _popover;
};

// The details: every window with its percentage and reset, the error, the
// time of the last update, and a refresh of the shown pollers.
class AgentUsagePopover : public QFrame
{
    Q_OBJECT
public:
    explicit AgentUsagePopover(QWidget *anchor);
    // Places it beside the anchor within the anchor's window.
    void place();
    bool refreshBusy() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Section
    {
        LocalAgent agent;
        QWidget *box = nullptr;
        QLabel *none = nullptr;
        QVBoxLayout *windows = nullptr;
        QList<QWidget *> rows;
        QLabel *error = nullptr;
        QLabel *updated = nullptr;
    };
    void render();
    void renderSection(Section &section, bool shown);

    QPointer<QWidget> _anchor;
    QLayout *_head = nullptr;
    QToolButton *_refresh = nullptr;
    BusySpinner *_spinner = nullptr;
    QScrollArea *_scroll = nullptr;
    QList<Section> _sections;
};

// "Виджет лимитов": whose usage is shown (and polled).
class AgentUsageSettings : public QWidget
{
    Q_OBJECT
public:
    explicit AgentUsageSettings(QWidget *parent = nullptr);

private:
    void render();
    QList<std::pair<LocalAgent, QCheckBox *>> _boxes;
};
