#pragma once
// The "Экспресс" tab of a project: a spinner or the first-load error until
// the express record arrives, then the step list and the brief panel side
// by side from 980 px, one column below that. Answers the project screen's
// "scheduleLoad" and "showDesignStep". Disposes its state when it goes.
#include "services/express_screens/express_view_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QWidget>

class ExpressBriefPanel;
class ExpressSteps;
class ErrorNotice;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

class ExpressScreen final : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    ExpressScreen(const Project &project, ExpressCallbacks callbacks, QWidget *parent = nullptr);
    ~ExpressScreen() override;

    static ExpressCallbacks callbacksOf(const ProjectTabContext &context);

    void projectCall(const QString &op, const QJsonObject &args) override;

    ExpressScreenState *state() const { return _state; }
    ExpressSteps *steps() const { return _steps; }
    ExpressBriefPanel *brief() const { return _brief; }
    bool wide() const { return _wide; }
    static constexpr int wideFrom = 980;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void applyWidth(bool wide);
    void scrollTo(int step, std::chrono::milliseconds duration);

    ExpressScreenState *_state = nullptr;
    QStackedWidget *_pages = nullptr;
    QWidget *_waiting = nullptr;
    QLabel *_firstError = nullptr;
    ErrorNotice *_behind = nullptr;
    QPushButton *_retry = nullptr;
    QWidget *_spinner = nullptr;
    QWidget *_content = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_column = nullptr;
    QVBoxLayout *_columnLayout = nullptr;
    QWidget *_divider = nullptr;
    QWidget *_side = nullptr;
    QVBoxLayout *_sideLayout = nullptr;
    QWidget *_narrowGap = nullptr;
    ExpressSteps *_steps = nullptr;
    ExpressBriefPanel *_brief = nullptr;
    QString _telemetryScreen;
    bool _wide = true;
};

namespace ExpressScreensArea {
void install();
}
