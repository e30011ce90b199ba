#pragma once
// The expired sign-in of Claude Code or Codex as a card: what stalled,
// "Войти заново" (the sign-in in a terminal window) and "Продолжить" (the
// stalled work goes on). Inline in a screen, or floating over the whole
// window (ClaudeLoginLayer) while no inline card of the agent is shown.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ClaudeLogin;
class QLabel;
class QPushButton;
class QToolButton;

class ClaudeLoginCard : public QWidget
{
    Q_OBJECT
public:
    // onClose given: a floating card with a close button; else inline.
    ClaudeLoginCard(const QString &agent, std::function<void()> onClose = {}, bool always = false,
                    QWidget *parent = nullptr);
    ~ClaudeLoginCard() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    // An inline card counts as on screen while the page that holds it is
    // shown (even while the card itself shows nothing); a card on a hidden
    // page leaves the floating card to show.
    void watchAncestors();
    void recount();

    ClaudeLogin *_login = nullptr;
    bool _floating = false;
    bool _always = false;
    bool _counted = false;
    QList<QPointer<QWidget>> _watched;
    QLabel *_title = nullptr;
    QPushButton *_relogin = nullptr;
    QLabel *_text = nullptr;
    QLabel *_stalled = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_continue = nullptr;
};

// The floating card of one agent, as a root overlay layer: 12 px from the
// left and bottom (Codex 200 px up while Claude Code's card shows), 420 px
// wide; clicks elsewhere go to the window beneath.
class ClaudeLoginLayer : public QWidget
{
    Q_OBJECT
public:
    ClaudeLoginLayer(const QString &agent, QWidget *parent = nullptr);

    QRect cardRect() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    ClaudeLoginCard *card() const;

    QString _agent;
    mutable ClaudeLoginCard *_card = nullptr;
};
