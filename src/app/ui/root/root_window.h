#pragma once
// The root of the application's screen tree: the page stack with its first
// page (project tabs when a token is stored, else sign-in), wrapped in the
// side-panel hosts, under the overlays; it watches the application's focus
// state and asks the user over it before quitting while work runs.
#include <QPointer>
#include <QString>
#include <QWidget>

class RootNavigator;

class RootWindow : public QWidget
{
    Q_OBJECT
public:
    // `signedIn`: whether a token is stored when the root is built.
    explicit RootWindow(bool signedIn, QWidget *parent = nullptr);
    ~RootWindow() override;

    RootNavigator *navigator() const { return _navigator; }
    QWidget *content() const { return _content; }
    QList<QWidget *> overlays() const { return _overlays; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildLayers(bool signedIn);
    // A theme installed while running: the pages and layers are built anew
    // in it (their colours are taken when they are built).
    void rebuildLayers();
    void layoutLayers();

    RootNavigator *_navigator = nullptr;
    QWidget *_content = nullptr;
    QList<QWidget *> _overlays;
    QString _saveNoticeShown; // the settings' save failure last told
};
