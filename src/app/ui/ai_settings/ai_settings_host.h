#pragma once
// The root's wrapper that shows the AI settings window over its child (the
// settings side-panel host and the page inside it). While the overlay is
// open, a fresh window for each opening stands over the child, which then
// takes no keyboard focus; once the overlay closes the window goes at once.
// Mounted hosts count themselves in the overlay, so showAiSettings knows to
// open here rather than as a dialog. GUI thread only.
#include "ui/ai_settings/ai_settings_window.h"

#include <QPointer>
#include <QWidget>

class AiSettingsHost final : public QWidget
{
    Q_OBJECT
public:
    explicit AiSettingsHost(QWidget *child, QWidget *parent = nullptr);
    ~AiSettingsHost() override;

    QWidget *child() const { return _child; }
    // The window shown now, if any.
    AiSettingsWindow *shownWindow() const { return _window; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void redraw();

    QWidget *_child = nullptr;
    QPointer<AiSettingsWindow> _window;
    int _generation = -1;
    bool _filtering = false;
};
