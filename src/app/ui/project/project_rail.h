#pragma once
// One destination of a project's tab rail: the tab's icon with its badge,
// the running bar under it while the tab's work goes on (an indeterminate
// bar that moves while it is shown), and the title under them.
#include "core/clock.h"
#include "services/navigation/project_tab.h"
#include "ui/project/tab_badges.h"

#include <QAbstractButton>

class RailButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int iconSize = 22;
    static constexpr int labelWidth = 88; // the title's room in a rail without a scroll bar
    // The least width: a rail whose scroll bar takes room narrows its
    // buttons, and each title refits to what is left.
    static constexpr int leastWidth = iconSize + 24;

    explicit RailButton(ProjectTabId tab, QWidget *parent = nullptr);

    ProjectTabId tab() const { return _tab; }
    // Sets the bar, the badge and the tooltip; also kept as the properties
    // "workText" and "badge".
    void setBadge(const TabBadge &badge);
    const TabBadge &badge() const { return _badge; }
    // Where the bar's moving part is, 0 to 1; it moves only while work runs
    // and the button is shown.
    qreal barPhase() const { return _phase; }
    bool barRunning() const { return _tick.isActive(); }
    // The Material icon it draws, and where.
    QString iconName() const { return ProjectTabs::icon(_tab); }
    QRect iconRect() const;
    QRect barRect() const;

    // A title that does not fit goes onto two lines at a space.
    static QString railLabel(const QString &title, const QFontMetrics &metrics, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {leastWidth, sizeHint().height()}; }
    // The room the title has at the button's width, and the font it is
    // drawn in there.
    int labelRoom() const;
    const QFont &labelFont() const { return _labelFont; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitLabel(int room);
    void updateTicking();

    ProjectTabId _tab;
    TabBadge _badge;
    QFont _labelFont;
    ClockTimer _tick;
    qreal _phase = 0;
    bool _hover = false;
    int _labelRoom = 0;
};
