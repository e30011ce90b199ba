#pragma once
// The right-hand side panel beside every page: the settings, the
// notifications history or the AI log, one at a time. The three panel
// singletons are the only way to open and close them; the two buttons of the
// main window's tab strip toggle the first two.
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>

class QLabel;
class QPropertyAnimation;
class QShortcut;
class QHBoxLayout;

class SettingsPanel : public QObject
{
    Q_OBJECT
public:
    static SettingsPanel *instance();
    static void open();
    static void close();
    static void toggle();
    bool isOpen() const { return _open; }
Q_SIGNALS:
    void changed();

private:
    friend class SidePanels;
    bool _open = false;
};

class NoticesPanel : public QObject
{
    Q_OBJECT
public:
    static NoticesPanel *instance();
    static void open();
    static void close();
    static void toggle();
    bool isOpen() const { return _open; }
    // Called each time the panel opens from closed; the main window sets it.
    static void setOnOpened(std::function<void()> hook);
    static bool hasOnOpened();
Q_SIGNALS:
    void changed();

private:
    friend class SidePanels;
    bool _open = false;
};

class AiLogPanel : public QObject
{
    Q_OBJECT
public:
    static AiLogPanel *instance();
    static void open();
    static void close();
    static void toggle();
    // The flag and the AI log being enabled.
    static bool isOpen();
Q_SIGNALS:
    void changed();

private:
    friend class SidePanels;
    bool _open = false;
};

class SidePanels
{
public:
    // Closes every panel and forgets the open hook (tests).
    static void resetForTests();
};

// A page stack of its own inside a panel, so pages opened there stay there.
// Pages pushed with a route name are telemetry layers while the panel shows
// them ("-" and "/" are never tracked, as in the root navigator).
class PanelStack : public QStackedWidget
{
    Q_OBJECT
public:
    explicit PanelStack(QWidget *parent = nullptr) : QStackedWidget(parent) {}
    ~PanelStack() override;
    void push(QWidget *page, const QString &route = {});
    void pop();
    // The panel stack that holds `widget`, if any.
    static PanelStack *of(QWidget *widget);
    // Whether the panel shows this stack: its pages' layers are open only then.
    void setTracked(bool tracked);
    bool tracked() const { return _tracked; }
    // The route names of the pages, bottom to top ("" for untracked pages).
    QStringList routes() const { return _routes; }

private:
    static bool trackable(const QString &route);
    QStringList _routes;
    bool _tracked = false;
};

class SettingsHost : public QWidget
{
    Q_OBJECT
public:
    // The widest the AI log panel and the other two get; a narrower window
    // gives them less, so the page beside them stays usable.
    static constexpr int wideWidth = 600;
    static constexpr int normalWidth = 420;
    // The page keeps at least this width, and the panel takes at most two
    // fifths of the window, but never less than panelMinimum.
    static constexpr int pageMinimum = 560;
    static constexpr int panelMinimum = 320;
    // The panel width for a panel of `widest` beside a host `hostWidth` wide.
    static int panelWidthFor(int widest, int hostWidth);

    // `content`: the page stack to wrap (an empty box when null).
    explicit SettingsHost(QWidget *content, QWidget *parent = nullptr);
    ~SettingsHost() override;

    // "ai-log", "notices", "settings" or "" for the panel shown now.
    QString shownPanel() const { return _shown; }
    // The width the panel has or moves to.
    int panelTargetWidth() const { return _targetWidth; }
    QWidget *panel() const { return _panel; }
    // The settings and notices pages are built when first asked for (their
    // panel opens, or a page is pushed there).
    PanelStack *settingsStack();
    PanelStack *noticesStack();
    PanelStack *aiLogStack() const { return _aiLogStack; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    // Sizes the shown page to `width` and slides the panel there.
    void applyWidth(int width, bool animate);
    int widestFor(const QString &name) const;
    void onAiLog();
    void trackPanel(const QString &name);
    // The slide has ended: a closed panel lets its content go.
    void settle();
    PanelStack *stackFor(const QString &name) const;
    // Puts the first page in the settings or notices stack once.
    void fill(PanelStack *stack);

    QWidget *_content = nullptr;
    QFrame *_panel = nullptr;
    QStackedWidget *_panelPages = nullptr;
    PanelStack *_settingsStack = nullptr;
    PanelStack *_noticesStack = nullptr;
    QPointer<PanelStack> _aiLogStack;
    QPropertyAnimation *_animation = nullptr;
    QShortcut *_escape = nullptr;
    QString _shown;
    QString _layer;
    // The AI log stack of a closing panel, dropped when the slide has ended.
    QPointer<PanelStack> _closingAiLog;
    int _targetWidth = 0;
    bool _aiLogShown = false;
};

// The gear of the tab strip.
class SettingsButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SettingsButton(QWidget *parent = nullptr);
    bool hasBadge() const { return _badge; }

private:
    void redraw();
    bool _badge = false;
};

// The bell of the tab strip with the number of unread notices.
class NoticesButton : public QToolButton
{
    Q_OBJECT
public:
    explicit NoticesButton(QWidget *parent = nullptr);
    // "" when nothing is unread, else the count ("99+" from 100 on).
    QString badgeText() const { return _badgeText; }
    static QString badgeFor(int unread);

private:
    void redraw();
    QString _badgeText;
};
