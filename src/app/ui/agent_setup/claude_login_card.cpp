/*
 * Builds a sign-in card for one agent and a window-sized layer that floats the same card. Cards
 * and layers for an agent work on the object that ClaudeLogin::of returns: its changed signal
 * makes a card rewrite its texts and a layer recompute its visibility and place. An inline card
 * reports to that object whether its page is on screen, and the layer stays hidden while any such
 * card is counted. The buttons only start coroutines on the login object; results come back
 * through the changed signal.
 */
#include "ui/agent_setup/claude_login_card.h"

#include "core/nolva_theme.h"
#include "services/agent_setup/agent_recipe.h"
#include "services/agent_setup/claude_login.h"
#include "ui/common/card_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Starts a task nobody waits for. The task is a parameter of the inner coroutine, so it lives in
// that coroutine's frame and outlasts this call. Exceptions end in the empty catch, so a failure
// reaches the user only if the login object puts it in its status.
void detach(QCoro::Task<void> task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

} // namespace

// A close callback makes the card floating, and a floating card never takes part in the inline
// count. The labels are created empty and get their text from render() at the end.
ClaudeLoginCard::ClaudeLoginCard(const QString &agent, std::function<void()> onClose, bool always, QWidget *parent)
    : QWidget(parent), _login(ClaudeLogin::of(agent)), _floating(bool(onClose)), _always(always)
{
    const NolvaTokens t = NolvaTokens::current();
    const QString id = _login->agent();
    setObjectName(id + QStringLiteral(".relogin.card"));
    setAttribute(Qt::WA_StyledBackground);
    // The dots in the object name are escaped because a style sheet would read ".relogin" as a
    // class selector: "codex.relogin.card" becomes "#codex\.relogin\.card". The selector names
    // this widget alone, so the border is not inherited by the child widgets.
    setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                      .arg(QString(objectName()).replace(QLatin1Char('.'), QStringLiteral("\\.")), t.surface().name(),
                           NolvaTokens::amber().name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto *title = new QHBoxLayout;
    title->addWidget(build::icon(QStringLiteral("key_off"), 20, NolvaTokens::amber()));
    _title = build::label(QString(), TextStyle::TitleSmall);
    _title->setObjectName(id + QStringLiteral(".relogin.title"));
    title->addWidget(_title, 1);
    if (onClose) {
        QToolButton *close = build::iconButton(QStringLiteral("close"), 18, t.muted(), QStringLiteral("Закрыть"),
                                               id + QStringLiteral(".relogin.close"));
        connect(close, &QToolButton::clicked, this, [onClose] { onClose(); });
        title->addWidget(close);
    }
    column->addLayout(title);
    _text = build::label(QString(), TextStyle::BodyMedium, {}, true);
    _text->setWordWrap(true);
    column->addWidget(_text);
    _stalled = build::label(QString(), TextStyle::BodySmall, t.muted(), true);
    _stalled->setObjectName(id + QStringLiteral(".relogin.stalled"));
    _stalled->setWordWrap(true);
    // Caps the list of stalled work at two text lines: with a line spacing of 16 px the label gets
    // at most 34 px, so a long list can't stretch the card.
    _stalled->setMaximumHeight(2 * _stalled->fontMetrics().lineSpacing() + 2);
    column->addWidget(_stalled);
    _status = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_status);
    auto *buttons = new QHBoxLayout;
    QPushButton *relogin = build::button(build::Button::Filled, QStringLiteral("Войти заново"),
                                         id + QStringLiteral(".relogin"), QStringLiteral("login"));
    _relogin = relogin;
    connect(relogin, &QPushButton::clicked, this, [this] {
        // The login pointer is passed as an argument, not captured: arguments are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the first
        // suspension.
        detach([](ClaudeLogin *login) -> QCoro::Task<void> {
            auto opening = login->relogin();
            co_await std::move(opening);
        }(_login));
    });
    _continue = build::button(build::Button::Outlined, QStringLiteral("Продолжить"),
                              id + QStringLiteral(".relogin.continue"));
    connect(_continue, &QPushButton::clicked, this, [this] { detach(_login->resume()); });
    buttons->addWidget(relogin);
    buttons->addWidget(_continue);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(_login, &ClaudeLogin::changed, this, &ClaudeLoginCard::render);
    render();
    // With no parent yet, this watches nothing and counts nothing; the ParentChange event catches
    // up when the card is put into a page.
    if (!_floating) {
        watchAncestors();
        recount();
    }
}

ClaudeLoginCard::~ClaudeLoginCard()
{
    // Gives back this card's place in the inline count; otherwise the floating card would stay
    // hidden after the page is destroyed.
    if (_counted && _login)
        _login->detachInline();
}

bool ClaudeLoginCard::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange && !_floating) {
        watchAncestors();
        recount();
    }
    return QWidget::event(event);
}

// Receives the events of the watched ancestors, not of the card. Any of them may be the page that
// is switched, and a reparented one changes the chain above it, so the chain is walked again.
// Events are passed on, not consumed.
bool ClaudeLoginCard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        recount();
    else if (event->type() == QEvent::ParentChange)
        watchAncestors();
    return QWidget::eventFilter(watched, event);
}

// Drops the old filters before installing new ones, so former ancestors no longer report here. The
// QPointers turn null for ancestors already destroyed.
void ClaudeLoginCard::watchAncestors()
{
    for (const QPointer<QWidget> &w : std::as_const(_watched))
        if (w)
            w->removeEventFilter(this);
    _watched.clear();
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _watched.append(w);
    }
}

void ClaudeLoginCard::recount()
{
    // Asks the parent, not the card, because render() hides the card when there is nothing to
    // report, and that must not count as leaving the screen.
    const bool onScreen = parentWidget() && parentWidget()->isVisible();
    // Attach and detach must stay paired, so only a real change gets through: several ancestors
    // reporting the same page switch still count once.
    if (onScreen == _counted)
        return;
    _counted = onScreen;
    if (onScreen)
        _login->attachInline();
    else
        _login->detachInline();
}

void ClaudeLoginCard::render()
{
    const bool codex = _login->agent() == QLatin1String("codex");
    if (codex)
        _text->setText(_login->waiting()
                           ? QStringLiteral("В открывшемся терминале идёт вход: войдите аккаунтом ChatGPT в браузере и "
                                            "разрешите доступ (браузер не открылся — ссылка в окне терминала). Когда "
                                            "терминал напишет, что вход выполнен, нажмите «Продолжить».")
                           : QStringLiteral("Сервер OpenAI не принял Codex: вход по подписке ChatGPT не выполнен или "
                                            "истёк — агент не запустится, пока вы не войдёте. «Войти заново» откроет "
                                            "терминал с командой codex login и страницу входа ChatGPT в браузере."));
    // A first run of Claude Code has no sign-in that could have expired.
    const bool firstRun = !codex && _login->firstRun();
    _title->setText(_login->title());
    _relogin->setText(firstRun ? QStringLiteral("Войти") : QStringLiteral("Войти заново"));
    // The first-run text applies only until the terminal is open; while waiting, a first run falls
    // through to the same instructions as a renewed sign-in.
    if (firstRun && !_login->waiting())
        _text->setText(QStringLiteral("Вход в Claude Code по подписке на этом компьютере ещё не выполнен — агент не "
                                      "запустится, пока вы не войдёте. «Войти» откроет терминал с командой claude auth "
                                      "login и страницу входа %1 в браузере.")
                           .arg(AgentRecipe::byId(QStringLiteral("claude")).site()));
    else if (!codex)
        _text->setText(
            _login->waiting() ? QStringLiteral(
                "В открывшемся терминале идёт вход: войдите аккаунтом Claude в браузере и разрешите доступ (браузер не "
                "открылся — ссылка в окне терминала). Когда терминал напишет, что вход выполнен, нажмите «Продолжить».")
                              : QStringLiteral("Claude Code не смог продлить вход по подписке — агент не запустится, "
                                               "пока вы не войдёте заново. «Войти заново» откроет терминал с командой "
                                               "claude auth login и страницу входа %1 в браузере.")
                                    .arg(AgentRecipe::byId(QStringLiteral("claude")).site()));
    _stalled->setText(QStringLiteral("Встало: ") + _login->stalled().join(QStringLiteral("; ")));
    // A card built with always stays visible without an expired sign-in, so this line is hidden
    // separately.
    _stalled->setVisible(_login->expired());
    _status->setText(_login->status());
    _status->setVisible(!_login->status().isEmpty());
    _continue->setFlat(false);
    _continue->setDefault(_login->waiting());
    setVisible(_login->expired() || _always);
}

// Any agent other than "codex" is treated as "claude".
ClaudeLoginLayer::ClaudeLoginLayer(const QString &agent, QWidget *parent)
    : QWidget(parent), _agent(agent == QLatin1String("codex") ? agent : QStringLiteral("claude"))
{
    setObjectName(_agent + QStringLiteral(".relogin.layer"));
    ClaudeLogin *login = ClaudeLogin::of(_agent);
    connect(login, &ClaudeLogin::changed, this, &ClaudeLoginLayer::place);
    // The Codex card's height above the bottom depends on whether Claude's sign-in has expired, so
    // its layer must follow that login too.
    connect(ClaudeLogin::of(QStringLiteral("claude")), &ClaudeLogin::changed, this, &ClaudeLoginLayer::place);
    place();
}

// The card is built the first time it is wanted: most runs never show it.
ClaudeLoginCard *ClaudeLoginLayer::card() const
{
    if (!_card) {
        ClaudeLogin *login = ClaudeLogin::of(_agent);
        _card = new ClaudeLoginCard(
            _agent, [login] { login->dismiss(); }, false, const_cast<ClaudeLoginLayer *>(this));
    }
    return _card;
}

// For a layer of 1000 x 800 and a card 180 px high, the width is 420 and the top is 800 - 12 - 180
// = 608, or 420 when lifted. A layer 300 px wide gives a card of 276. Calling this builds the card
// if it doesn't exist yet.
QRect ClaudeLoginLayer::cardRect() const
{
    const ClaudeLoginCard *shown = card();
    const bool lifted = _agent == QLatin1String("codex") && ClaudeLogin::of(QStringLiteral("claude"))->expired();
    const int width = qMin(420, qMax(0, this->width() - 24));
    const int height = shown->heightForWidth(width) > 0 ? shown->heightForWidth(width) : shown->sizeHint().height();
    return QRect(12, this->height() - (lifted ? 200 : 12) - height, width, height);
}

void ClaudeLoginLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ClaudeLoginLayer::place()
{
    ClaudeLogin *login = ClaudeLogin::of(_agent);
    const bool show = login->expired() && login->inlineCards() == 0;
    // Tests _card directly so that merely hiding doesn't build a card.
    if (show || _card)
        card()->setVisible(show);
    if (!show) {
        // One pixel rather than an empty region, which Qt takes as no mask at all.
        setMask(QRegion(0, 0, 1, 1));
        setVisible(false);
        return;
    }
    setVisible(true);
    const QRect r = cardRect();
    _card->setGeometry(r);
    // The mask cuts the layer down to the card, so the mouse reaches the window everywhere else.
    // It must follow each change of the card's rectangle.
    setMask(QRegion(r));
}
