#pragma once
// A wrapper that stands one window over its child: the window fills the
// host, fades in, takes the keyboard focus, and while it stands nothing in
// the child takes focus. The owner decides when a window comes and goes.
// GUI thread only.
#include <QPointer>
#include <QWidget>

class OverlayHost : public QWidget
{
    Q_OBJECT
public:
    QWidget *child() const { return _child; }

protected:
    OverlayHost(QWidget *child, QWidget *parent);
    ~OverlayHost() override;

    // Shows `window` (a child of this host) over the child, fading it in
    // over `fadeMs` (none at 0).
    void present(QWidget *window, int fadeMs);
    // The window shown goes at once; it is deleted once the event that
    // closed it, maybe its own click, has been handled.
    void dismiss();
    QWidget *presented() const { return _window; }

    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void holdFocus(bool on);

    QWidget *_child = nullptr;
    QPointer<QWidget> _window;
    bool _filtering = false;
};
