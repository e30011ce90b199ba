#pragma once
// The AI settings window ("Работа с ИИ"): who does which AI work, the AI
// connections with their tests, tuning, and the running agents, one tab
// each. Shown by the overlay host (it then draws its own dimming barrier and
// closes through onClose) or inside a dialog. Each showing is a fresh window
// that lives until it is removed: its text fields keep what was typed, each
// tab keeps its scroll position, and work it started (the administrator
// lookup, tests, the probe, prompt fetches) is dropped when it is gone.
// GUI thread only.
#include "core/app_settings_keys.h"
#include "services/ai_checks/ai_links.h"
#include "services/ai_routing/ai_settings_view_state.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

inline size_t qHash(AiLink link, size_t seed = 0) noexcept
{
    return ::qHash(int(link), seed);
}

class AiSettingsWindow final : public QWidget
{
    Q_OBJECT
public:
    enum Tab { Roles = 0, Connections = 1, Tuning = 2, Running = 3 };
    static constexpr int narrowPanel = 560;

    // Durations of the fade, the reveal scroll and the tab switch are
    // multiplied by this (tests set 0: every change at once).
    static inline double animationScale = 1.0;

    AiSettingsWindow(std::optional<QString> section, std::function<void()> onClose, bool inOverlay,
                     QWidget *parent = nullptr);
    ~AiSettingsWindow() override;

    // The panel for an application window of `app`.
    static QSize panelSize(const QSize &app);
    // The tab a section opens.
    static int tabOf(const std::optional<QString> &section);
    static QString tabId(int tab);

    QWidget *panel() const { return _panel; }
    QTabBar *tabs() const { return _tabBar; }
    int currentTab() const;
    void setCurrentTab(int tab, bool animated = false);
    // The scroll area of a tab (each keeps its position while the window lives).
    QScrollArea *scrollOf(int tab) const;
    // The connection card to highlight ("" for none).
    QString focus() const { return _focus; }
    bool admin() const { return _state->admin(); }
    bool inOverlay() const { return _inOverlay; }

    // Highlights a connection's card, switches to the connections tab and
    // brings the card into view after the next frame.
    void goTo(const QString &link);
    // Scrolls the connections tab so the card's top stands 5 % down.
    void reveal(const QString &link);
    // The window's close: onClose, or the dialog's rejection.
    void closeWindow();
    // Where a connection's card is, for reveal (set by the connections tab).
    void registerCard(const QString &link, QWidget *card);
    QWidget *cardOf(const QString &link) const;

    // The window's text fields, each made on first use from its setting and
    // named "ai-settings.field.<key as stored>". A change of the setting made
    // elsewhere is shown in place, except in the field the user is typing in.
    QLineEdit *field(SettingKey key);
    // The multi-line prompt fields (the prototype and promo prompts).
    QPlainTextEdit *promptField(SettingKey key);
    // The address field of a connection, filled once from its setting.
    QLineEdit *addressField(AiLink link);

    // Connection tests: last result per connection, and those running.
    QHash<AiLink, AiCheck> checks;
    QSet<AiLink> testing;
    // The account's administration, the model probe, the promo prompts.
    AiSettingsViewState *state() const { return _state; }

    // A section heading: title style, 16 above, 8 below.
    static QWidget *section(const QString &title);
    // Muted 12-point text.
    static QLabel *muted(const QString &text);

Q_SIGNALS:
    // The stored settings, the account or the runner changed; tabs update.
    void stateChanged();
    // The highlighted card changed.
    void focusChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void loadAdmin();
    void refill(const QString &storedKey);
    void layoutPanel();
    void fitTabBar();
    void ensureTab(int tab);
    void afterFirstFrame();

    std::function<void()> _onClose;
    bool _inOverlay = false;
    QString _focus;
    AiSettingsViewState *_state = nullptr;
    bool _shownOnce = false;
    QFrame *_panel = nullptr;
    QTabBar *_tabBar = nullptr;
    QStackedWidget *_pages = nullptr;
    QScrollArea *_scrolls[4] = {};
    bool _built[4] = {};
    QHash<QString, QPointer<QWidget>> _cards;
    QHash<QString, QLineEdit *> _fields;
    QHash<QString, QPlainTextEdit *> _prompts;
    QHash<AiLink, QLineEdit *> _addresses;
};
