/*
 * Leads the user through check, install, sign-in and done for one agent, either as a modal dialog
 * or as a card inside the host. build() makes the fixed widgets once; from then on render() reads
 * the tracked AgentSetup and sets texts, visibility and enabled states. Buttons mostly just start
 * work on that setup, and its changed signal leads back to render(). Opening the window or
 * switching the agent may also start a check. Tasks run detached, so code that touches the window
 * after an await goes through a guard first.
 */
#include "ui/agent_setup/agent_setup_window.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/agent_setup/agent_setup.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/telemetry_watch.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The window last opened, as a dialog or in the host. The QPointer turns null by itself when that
// window is deleted, so callers get either a live window or null and must test for null.
QPointer<AgentSetupWindow> &currentWindow()
{
    static QPointer<AgentSetupWindow> window;
    return window;
}

// The order of the agent segments. build() and render() use the same index for this array and for
// _agentButtons, so the array, the buttons and the loop bound of 3 must change together.
const char *agentIds[] = {"claude", "codex", "kimi"};

// An id other than codex and kimi falls through to the Claude text, here as well as in
// installNote() and loginAbout(). A further agent needs its own branch in all three, or it would
// be described as Claude Code.
QString aboutText(const QString &id)
{
    if (id == QLatin1String("codex"))
        return QStringLiteral("Codex — программист-помощник от OpenAI (Codex CLI). Nolva Helper сам запускает его на "
                              "этом компьютере, а работает он по вашей подписке ChatGPT или по ключу API OpenAI. Нужна "
                              "именно программа codex — приложение ChatGPT для рабочего стола не подойдёт.");
    if (id == QLatin1String("kimi"))
        return QStringLiteral("Kimi Code — программист-помощник от Moonshot AI (Kimi Code CLI). Nolva Helper сам "
                              "запускает его на этом компьютере, а работает он по вашей подписке Kimi Code.");
    return QStringLiteral("Claude Code — программист-помощник от Anthropic. Nolva Helper сам запускает его на этом "
                          "компьютере, а работает он по вашей подписке Claude. Нужна именно программа claude, "
                          "приложение Claude для рабочего стола не подойдёт — мастер поставит что нужно.");
}

QString installNote(const AgentRecipe &r)
{
    if (r.id() == QLatin1String("codex"))
        return QStringLiteral("Helper скачает официальный установщик OpenAI с %1 и поставит Codex в вашу домашнюю "
                              "папку (~/.local/bin) — пароль администратора не нужен.")
            .arg(r.site());
    if (r.id() == QLatin1String("kimi"))
        return QStringLiteral("Helper скачает официальный установщик Moonshot AI с %1 и поставит Kimi Code в вашу "
                              "домашнюю папку (~/.kimi-code) — пароль администратора не нужен.")
            .arg(r.site());
    return QStringLiteral("Helper скачает официальный установщик Anthropic с %1 и поставит Claude Code в вашу домашнюю "
                          "папку (~/.local/bin) — пароль администратора не нужен, дальше Claude Code обновляется сам.")
        .arg(r.site());
}

QString loginAbout(const AgentRecipe &r)
{
    if (r.id() == QLatin1String("codex"))
        return QStringLiteral("Codex работает по подписке ChatGPT (Plus, Pro, Business, Edu или Enterprise) или по "
                              "ключу API OpenAI. Кнопка «Войти» запустит вход прямо здесь и откроет страницу входа "
                              "ChatGPT в браузере. Страница не открывается — включите VPN.");
    if (r.id() == QLatin1String("kimi"))
        return QStringLiteral(
            "Kimi Code работает по подписке Kimi Code. Кнопка «Войти» покажет здесь адрес страницы входа и код: "
            "откройте страницу (можно и на телефоне), войдите и введите код — Helper заметит вход сам.");
    return QStringLiteral(
               "Claude Code работает по подписке Claude (Pro, Max, Team или Enterprise) или по ключу API Anthropic "
               "Console — бесплатного тарифа %1 для него недостаточно. Кнопка «Войти» запустит вход прямо здесь и "
               "откроет браузер: войдите аккаунтом Claude и разрешите доступ (Authorize). Если страница входа покажет "
               "код — вставьте его в поле ниже. Страница входа не открывается — включите VPN.")
        .arg(r.site());
}

// Starts a task that nobody waits for. The wrapper coroutine owns the task in its frame until it
// ends and swallows any exception, so the user learns of a failure only from what the setup itself
// records. QCoro tasks start eagerly: everything up to the first suspension has already run when
// this returns.
void detach(QCoro::Task<void> task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }(std::move(task));
}

// Puts the widgets side by side, pushed to the left by the closing stretch. The returned wrapper
// is their common parent, which lets render() hide a whole row at once, as it does with _keyRow
// and with the parent of _install.
QWidget *row(QVBoxLayout *into, const QList<QWidget *> &widgets)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    for (QWidget *x : widgets)
        l->addWidget(x);
    l->addStretch(1);
    into->addWidget(w);
    return w;
}

QLabel *wrapped(const QString &text, TextStyle style = TextStyle::BodyMedium, const QColor &color = {})
{
    QLabel *l = build::label(text, style, color, true);
    l->setWordWrap(true);
    return l;
}

} // namespace

// byId() turns the given id into the recipe's own id before it is stored, so later code can
// compare _agent directly. _ownAgent keeps the agent the window was opened for and never follows a
// switch; the preview applies to that agent alone. It is initialised from _agent, so _agent has to
// be declared before it.
AgentSetupWindow::AgentSetupWindow(const QString &agent, bool preview, QWidget *parent, bool hosted)
    : QDialog(parent), _agent(AgentRecipe::byId(agent).id()), _ownAgent(_agent), _preview(preview), _hosted(hosted)
{
    setObjectName(QStringLiteral("agent-setup"));
    setWindowTitle(QStringLiteral("Подключение агента"));
    if (_hosted) {
        // A plain child of the host, filling it; the host deletes it.
        setWindowFlags(Qt::Widget);
        setFocusPolicy(Qt::StrongFocus);
        // Stored here because the host, not open(), creates a hosted window; open() then finds it
        // through currentWindow(). For a dialog, open() stores the pointer itself.
        currentWindow() = this;
    } else {
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        DialogSize::fit(this, QSize(760, 720));
    }
    // The widgets must exist before track(), which renders at once and writes to nearly all of
    // them. The check is started last, so that its progress is already being followed. A busy
    // setup is left to its running work.
    build();
    SetupAttention::instance()->setViewing(_agent);
    track();
    AgentSetup *s = setup();
    if (s->step() == SetupStep::check && !s->busy())
        detach(s->check());
    else if (searchAgain(s))
        detach(s->check(true));
}

// True only at the install step of a real setup that is idle and has no message. An error or info
// text blocks the repeat, so reopening the window shows what the last attempt reported instead of
// starting a new search over it.
bool AgentSetupWindow::searchAgain(const AgentSetup *s)
{
    // "Not found" from an earlier search is looked at again: the program may
    // have been installed or its path set since, and the chats would run it.
    return s->step() == SetupStep::install && !s->busy() && !s->preview() && s->error().isEmpty()
        && s->info().isEmpty();
}

AgentSetupWindow::~AgentSetupWindow()
{
    // Watchers of destroyed() may change the setup; this half-gone window must not render it.
    if (_tracked)
        disconnect(_tracked, nullptr, this, nullptr);
    release();
    // Only the preview setup belongs to this window. The ones from AgentSetup::of() are shared
    // with the views port and go on after the window closes, so they are merely disconnected.
    if (_previewSetup)
        _previewSetup->dispose();
}

// Gives up the attention mark once, ahead of deletion; later calls, such as the destructor's, do
// nothing. The mark is cleared only if it still names this agent, as another window may have set
// its own by then. Two windows of the same agent can't be told apart this way, so the old one must
// be released before the new one is built; otherwise its late destructor would clear the new
// window's mark.
void AgentSetupWindow::release()
{
    if (_released)
        return;
    _released = true;
    if (SetupAttention::instance()->viewing() == _agent)
        SetupAttention::instance()->setViewing(QString());
}

// A hosted window ends by closing its request: the overlay reports the change and the host's
// redraw() takes the window down. Closing just the widget would leave the request pending.
void AgentSetupWindow::closeWindow()
{
    if (_hosted)
        AgentSetupOverlay::instance()->close();
    else
        close();
}

// QDialog's own reject() only hides the dialog, which is not enough for a hosted window, so that
// case takes the same way out as the close buttons.
void AgentSetupWindow::reject()
{
    if (_hosted)
        closeWindow();
    else
        QDialog::reject();
}

void AgentSetupWindow::keyPressEvent(QKeyEvent *event)
{
    // Plain Escape is handled here for a hosted window, before QDialog sees it. Escape with a
    // modifier, and any other key, goes on to the base class.
    if (_hosted && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        closeWindow();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AgentSetupWindow::paintEvent(QPaintEvent *event)
{
    if (!_hosted) {
        QDialog::paintEvent(event);
        return;
    }
    // The dim over the application behind the card, and the card's shadow:
    // rounded rings that fade outwards, a little lower than the card.
    QPainter p(this);
    // 0.54 * 255 is 137.7, cut to an alpha of 137. The dim covers the whole widget, since a hosted
    // window fills its host; the card is a child and is painted on top afterwards.
    p.fillRect(rect(), QColor(0, 0, 0, int(0.54 * 255)));
    if (!_card || !_card->isVisible())
        return;
    constexpr int spread = 18;
    constexpr int drop = 6;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF card = QRectF(_card->geometry()).translated(0, drop);
    // Drawn from the widest ring inwards, each over the ones before, so the darkness builds up
    // towards the card. Ring 18 has fade 1/19 and its alpha is cut to 0; ring 9 has fade 10/19 and
    // alpha 3; ring 1 has fade 18/19 and alpha 12. The corner radius grows with the ring, which
    // keeps the rings parallel to the card's 16 px corners.
    for (int ring = spread; ring > 0; --ring) {
        const qreal fade = 1.0 - qreal(ring) / (spread + 1);
        p.setBrush(QColor(0, 0, 0, int(14 * fade * fade)));
        p.drawRoundedRect(card.adjusted(-ring, -ring, ring, ring), 16 + ring, 16 + ring);
    }
}

// Uses the mounted host when there is one and makes a modal dialog of its own otherwise. The
// context serves only the dialog: its top-level window becomes the parent. In the hosted case the
// result comes from currentWindow() and can be null.
AgentSetupWindow *AgentSetupWindow::open(const QString &agent, QWidget *context, bool preview)
{
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    if (overlay->hosts() > 0) {
        // The host shows the request's window as soon as the request is made.
        detach(overlay->open(agent, preview));
        return currentWindow();
    }
    if (AgentSetupWindow *old = currentWindow()) {
        // A window of the same agent may follow: the old one lets go now, not when it is deleted.
        old->release();
        // WA_DeleteOnClose deletes the dialog later, from the event loop, so the old window is
        // still alive while the new one is built. The new window takes over currentWindow() below.
        old->close();
    }
    QWidget *parent = context ? context->window() : nullptr;
    auto *window = new AgentSetupWindow(agent, preview, parent);
    currentWindow() = window;
    DialogSize::place(window);
    window->show();
    window->activateWindow();
    return window;
}

// With no agent named, the first entry of the attention list decides; when nothing waits either,
// claude is opened. A named agent is opened whether or not it has an entry.
AgentSetupWindow *AgentSetupWindow::openWaiting(const QString &agent, QWidget *context)
{
    QString id = agent;
    if (id.isEmpty()) {
        const auto entries = SetupAttention::instance()->entries();
        id = entries.isEmpty() ? QStringLiteral("claude") : entries.first().agent;
    }
    return open(id, context);
}

AgentSetupWindow *AgentSetupWindow::current()
{
    return currentWindow();
}

// Ends when the setup window has gone. With a host mounted it waits for the overlay's own task;
// otherwise it waits for the dialog's destroyed signal. The agent is taken by value because the
// coroutine can outlast the caller's string, and the context pointer is used only before the first
// suspension.
QCoro::Task<void> showAgentSetup(QWidget *context, QString agent, bool preview)
{
    AgentSetupOverlay *overlay = AgentSetupOverlay::instance();
    if (overlay->hosts() > 0) {
        auto opening = overlay->open(agent, preview);
        co_await std::move(opening);
        co_return;
    }
    QPointer<AgentSetupWindow> window = AgentSetupWindow::open(agent, context, preview);
    if (!window)
        co_return;
    // The slot shares ownership of the promise, so it stays alive until destroyed fires. The
    // connection has no receiver object that could go first and leave the await hanging. start()
    // comes before finish(), as QPromise expects.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> gone = promise->future();
    QObject::connect(window.data(), &QObject::destroyed, [promise] { promise->finish(); });
    co_await gone;
}

// The setup behind the agent shown now. A window opened as a preview for claude uses its private
// setup for claude, but after a switch to codex it works on the shared, real codex setup;
// switching back finds the same preview again. The preview is made on first use, hence the
// const_cast. Slots call this at click time, so they need no reconnecting after a switch.
AgentSetup *AgentSetupWindow::setup() const
{
    if (_preview && _agent == _ownAgent) {
        if (!_previewSetup) {
            auto *self = const_cast<AgentSetupWindow *>(this);
            self->_previewSetup = new AgentSetup(AgentRecipe::byId(_agent), true, self);
        }
        return _previewSetup;
    }
    return AgentSetup::of(_agent);
}

void AgentSetupWindow::switchTo(const QString &agent)
{
    const QString id = AgentRecipe::byId(agent).id();
    if (id == _agent) {
        // Nothing to load, but the click may have changed the segment's checked state, and
        // render() sets all the segments back to match _agent.
        render();
        return;
    }
    _agent = id;
    // The note and both fields belong to the agent being left. A key or code typed for one agent
    // must not stay there to be sent to the sign-in of another.
    _note.clear();
    _keyField->clear();
    _codeField->clear();
    SetupAttention::instance()->setViewing(id);
    track();
    AgentSetup *s = setup();
    if (s->step() == SetupStep::check && !s->busy())
        detach(s->check());
    else if (searchAgain(s))
        detach(s->check(true));
}

// Keeps render() connected to one setup at a time. The old connection is dropped first, or an
// agent still installing in the background would go on redrawing a window that shows another.
// render() also runs when the setup is unchanged, and the constructor relies on this call for the
// first fill.
void AgentSetupWindow::track()
{
    AgentSetup *s = setup();
    if (_tracked != s) {
        if (_tracked)
            disconnect(_tracked, nullptr, this, nullptr);
        connect(s, &AgentSetup::changed, this, &AgentSetupWindow::render);
        _tracked = s;
    }
    render();
}

// The note stays through later renders until another one replaces it or the agent is switched.
void AgentSetupWindow::setNote(const QString &note)
{
    _note = note;
    render();
}

void AgentSetupWindow::copy(const QString &text, const QString &note)
{
    QGuiApplication::clipboard()->setText(text);
    setNote(note);
}

// The heading gets its final text from render(), which puts a state mark before the number.
// build() casts the content's layout back to QVBoxLayout without a check, so a different layout
// type here would break every step.
AgentSetupWindow::StepFrame AgentSetupWindow::addStep(QVBoxLayout *into, int number, const QString &title)
{
    StepFrame f;
    f.frame = new QWidget;
    auto *l = new QVBoxLayout(f.frame);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(6);
    f.heading = build::label(QStringLiteral("%1. %2").arg(QString::number(number), title), TextStyle::TitleSmall);
    l->addWidget(f.heading);
    f.content = new QWidget;
    auto *c = new QVBoxLayout(f.content);
    c->setContentsMargins(24, 0, 0, 0);
    c->setSpacing(8);
    l->addWidget(f.content);
    into->addWidget(f.frame);
    return f;
}

// Makes an empty stage line with a small log line below it. The check, install and sign-in steps
// each have one, all filled by renderProgress() from the same setup; the height limit keeps a long
// log line from pushing the buttons down.
AgentSetupWindow::Progress AgentSetupWindow::progress(QVBoxLayout *into)
{
    Progress p;
    p.box = new QWidget;
    auto *l = new QVBoxLayout(p.box);
    l->setContentsMargins(0, 0, 0, 0);
    p.stage = wrapped(QString());
    p.log = build::label(QString(), build::monoFont(11), NolvaTokens::grey(), true);
    p.log->setMaximumHeight(34);
    l->addWidget(p.stage);
    l->addWidget(p.log);
    into->addWidget(p.box);
    return p;
}

// A tinted message box, left empty for render() to fill. The style is bound to the object name, so
// it applies to this label alone. The fill is the tint at alpha 30 of 255, about 12 %, and has to
// be written as HexArgb because the plain name() drops the alpha; the border uses the tint at full
// strength.
QLabel *AgentSetupWindow::box(QVBoxLayout *into, const QColor &tint, const QString &name)
{
    QLabel *l = wrapped(QString());
    l->setObjectName(name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QColor fill = tint;
    fill.setAlpha(30);
    // An error reads red in its red box; the other boxes keep the text colour.
    const QString ink = tint == NolvaTokens::red() ? QStringLiteral(" color: %1;").arg(tint.name()) : QString();
    l->setStyleSheet(build::selector(QStringLiteral("QLabel"), name)
                     + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px;%3 }")
                           .arg(fill.name(QColor::HexArgb), tint.name(), ink));
    into->addWidget(l);
    return l;
}

// Runs once, from the constructor, and puts no agent's state into the widgets. The content goes
// into card, which is the window itself in a dialog and the inner frame when hosted; _card is set
// only in the hosted case, for paintEvent().
void AgentSetupWindow::build()
{
    const NolvaTokens t = NolvaTokens::current();
    QWidget *card = this;
    if (_hosted) {
        // A raised card in the middle, at most 760 px wide, 32 px from the edges.
        auto *centre = new QHBoxLayout(this);
        centre->setContentsMargins(32, 32, 32, 32);
        auto *frame = new QFrame;
        frame->setObjectName(QStringLiteral("agent-setup.card"));
        frame->setMaximumWidth(760);
        // The leading dot matches QFrame itself but not its subclasses. Without it the labels and
        // the scroll area inside, which derive from QFrame, would take on the card's background
        // and rounded corners.
        frame->setStyleSheet(
            QStringLiteral(".QFrame { background: %1; border: none; border-radius: 16px; }").arg(t.raised().name()));
        centre->addStretch(1);
        // A stretch of 100 against 1 and 1 gives the frame nearly all the width until it reaches
        // its maximum; what is left is split evenly. In a window 1000 px wide the margins leave
        // 936, the frame takes 760 and about 88 stays free on each side.
        centre->addWidget(frame, 100);
        centre->addStretch(1);
        card = frame;
        _card = frame;
    }
    auto *outer = new QVBoxLayout(card);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(build::label(QStringLiteral("Подключение агента"), TextStyle::TitleLarge));
    header->addStretch(1);
    auto *closeIcon = build::iconButton(QStringLiteral("close"), 20, t.muted(), QStringLiteral("Закрыть"),
                                        QStringLiteral("agent-setup.close"));
    connect(closeIcon, &QToolButton::clicked, this, &AgentSetupWindow::closeWindow);
    header->addWidget(closeIcon);
    outer->addLayout(header);

    // Only the steps scroll. The header and the footer sit outside this area, so the close buttons
    // stay in reach however long the install and sign-in texts get.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *b = new QVBoxLayout(body);
    b->setContentsMargins(0, 0, 8, 0);
    b->setSpacing(10);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    b->addWidget(wrapped(QStringLiteral(
        "Агент — программа-помощник, которую Nolva Helper запускает на этом компьютере по вашей подписке. Мастер сам "
        "поставит программу и выполнит вход — всё кнопками здесь, терминал не нужен.")));
    QList<QWidget *> segments;
    for (int i = 0; i < 3; ++i) {
        const QString id = QLatin1String(agentIds[i]);
        _agentButtons[i] = build::segment(AgentRecipe::byId(id).title(), QStringLiteral("agent-setup.agent.") + id);
        connect(_agentButtons[i], &QPushButton::clicked, this, [this, id] { switchTo(id); });
        segments << _agentButtons[i];
    }
    row(b, segments);
    _about = wrapped(QString());
    b->addWidget(_about);

    // 1. Check
    _steps[0] = addStep(b, 1, QStringLiteral("Проверка"));
    auto *c1 = static_cast<QVBoxLayout *>(_steps[0].content->layout());
    _checkProgress = progress(c1);
    _found = wrapped(QString());
    _found->setObjectName(QStringLiteral("agent-setup.found"));
    c1->addWidget(_found);

    // 2. Install
    _steps[1] = addStep(b, 2, QStringLiteral("Установка"));
    auto *c2 = static_cast<QVBoxLayout *>(_steps[1].content->layout());
    _installed = wrapped(QStringLiteral("Установлен."));
    c2->addWidget(_installed);
    _installNote = wrapped(QString());
    c2->addWidget(_installNote);
    _installProgress = progress(c2);
    _installError = box(c2, NolvaTokens::red(), QStringLiteral("agent-setup.install.error"));
    _installInfo = box(c2, NolvaTokens::amber(), QStringLiteral("agent-setup.install.info"));
    _install = build::button(build::Button::Filled, QString(), QStringLiteral("agent-setup.install"),
                             QStringLiteral("download"));
    connect(_install, &QPushButton::clicked, this, [this] { detach(setup()->install()); });
    _manualButton = build::button(build::Button::Text, QStringLiteral("Другой способ"),
                                  QStringLiteral("agent-setup.install.manual"));
    connect(_manualButton, &QPushButton::clicked, this, [this] { setup()->setManual(true); });
    _stop = build::button(build::Button::Outlined, QStringLiteral("Остановить"),
                          QStringLiteral("agent-setup.install.cancel"), QStringLiteral("stop"));
    connect(_stop, &QPushButton::clicked, this, [this] { detach(setup()->cancelInstall()); });
    _checkNow
        = build::button(build::Button::Text, QStringLiteral("Проверить сейчас"), QStringLiteral("agent-setup.check"));
    connect(_checkNow, &QPushButton::clicked, this, [this] { detach(setup()->check()); });
    row(c2, {_install, _manualButton, _stop, _checkNow});
    _manual = new QWidget;
    auto *m = new QVBoxLayout(_manual);
    m->setContentsMargins(0, 0, 0, 0);
    m->addWidget(wrapped(QStringLiteral(
        "Вручную: откройте Терминал, вставьте команду и нажмите Enter. Дождитесь сообщения об успешной установке.")));
    _openTerminal = build::button(build::Button::Outlined, QStringLiteral("Открыть Терминал"),
                                  QStringLiteral("agent-setup.manual.terminal"), QStringLiteral("terminal"));
    connect(_openTerminal, &QPushButton::clicked, this, [this] {
        // The window is passed as a parameter because parameters live in the coroutine frame,
        // while captures would die with the temporary lambda. It may be closed while the terminal
        // is opening, so the guard is tested after the await and before the window is touched.
        detach([](AgentSetupWindow *w) -> QCoro::Task<void> {
            CoGuard guard(w);
            auto opening = w->setup()->openManual();
            const bool opened = co_await guard(opening);
            if (!guard)
                co_return;
            w->setNote(opened
                           ? QStringLiteral("Терминал открыт. Скопируйте команду и вставьте её в окно терминала.")
                           : QStringLiteral("Терминал открыть не удалось — откройте его сами (например, Ctrl+Alt+T)."));
        }(this));
    });
    m->addWidget(_openTerminal);
    _command = build::label(QString(), build::monoFont(12), {}, true);
    _command->setObjectName(QStringLiteral("agent-setup.command"));
    _command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The dot in the object name is escaped, since a style sheet would otherwise read it as the
    // start of a class part and the rule would not find this label.
    _command->setStyleSheet(
        QStringLiteral("QLabel#agent-setup\\.command { background: %1; padding: 8px; border-radius: 6px; }")
            .arg(t.subtle().name()));
    m->addWidget(_command);
    auto *copyCommand = build::button(build::Button::Filled, QStringLiteral("Скопировать команду"),
                                      QStringLiteral("agent-setup.copy-command"), QStringLiteral("content_copy"));
    connect(copyCommand, &QPushButton::clicked, this, [this] {
        copy(setup()->recipe().installPipeline(),
             QStringLiteral("Скопировано. Вставьте в терминал (Ctrl+Shift+V) и нажмите Enter."));
    });
    row(m, {copyCommand});
    c2->addWidget(_manual);

    // 3. Sign-in
    _steps[2] = addStep(b, 3, QStringLiteral("Вход в аккаунт"));
    auto *c3 = static_cast<QVBoxLayout *>(_steps[2].content->layout());
    _signedIn = wrapped(QString());
    c3->addWidget(_signedIn);
    _loginBody = new QWidget;
    auto *lb = new QVBoxLayout(_loginBody);
    lb->setContentsMargins(0, 0, 0, 0);
    lb->setSpacing(8);
    c3->addWidget(_loginBody);
    _loginAbout = wrapped(QString());
    lb->addWidget(_loginAbout);
    _methods = new QWidget;
    auto *ml = new QHBoxLayout(_methods);
    ml->setContentsMargins(0, 0, 0, 0);
    // This stretch has to stay the last item: render() inserts the sign-in method buttons just
    // before it, which keeps them in order and to the left.
    ml->addStretch(1);
    lb->addWidget(_methods);
    _methodNote = wrapped(QString(), TextStyle::BodySmall, t.muted());
    lb->addWidget(_methodNote);
    _keyField = new QLineEdit;
    _keyField->setObjectName(QStringLiteral("agent-setup.login.key-field"));
    _keyField->setEchoMode(QLineEdit::Password);
    _keyField->setPlaceholderText(QStringLiteral("sk-…"));
    _keyField->setAccessibleName(QStringLiteral("Ключ API"));
    connect(_keyField, &QLineEdit::returnPressed, this, &AgentSetupWindow::sendKey);
    _keyButton = build::button(build::Button::Filled, QStringLiteral("Войти с ключом"),
                               QStringLiteral("agent-setup.login.key"));
    connect(_keyButton, &QPushButton::clicked, this, &AgentSetupWindow::sendKey);
    _keyRow = row(lb, {build::label(QStringLiteral("Ключ API")), _keyField, _keyButton});
    _loginProgress = progress(lb);

    _panel = new QWidget;
    _panel->setObjectName(QStringLiteral("agent-setup.login.panel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    auto *p = new QVBoxLayout(_panel);
    QColor blue = NolvaTokens::blue();
    blue.setAlpha(24);
    // Bound to the panel's own name, so the fields and buttons inside keep their normal look.
    // Alpha 24 of 255 leaves a light blue tint of about 9 %.
    _panel->setStyleSheet(QStringLiteral("QWidget#agent-setup\\.login\\.panel { background: %1; border-radius: 8px; }")
                              .arg(blue.name(QColor::HexArgb)));
    _codeBlock = new QWidget;
    auto *cb = new QVBoxLayout(_codeBlock);
    cb->setContentsMargins(0, 0, 0, 0);
    cb->addWidget(build::label(QStringLiteral("Код для страницы входа"), TextStyle::TitleSmall));
    _code = new QLabel;
    _code->setObjectName(QStringLiteral("agent-setup.login.code"));
    QFont codeFont = build::monoFont(32);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    _code->setFont(codeFont);
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cb->addWidget(_code);
    auto *copyCode = build::button(build::Button::Outlined, QStringLiteral("Скопировать код"),
                                   QStringLiteral("agent-setup.login.copy-code"), QStringLiteral("content_copy"));
    connect(copyCode, &QPushButton::clicked, this,
            [this] { copy(setup()->loginCode(), QStringLiteral("Код скопирован — вставьте его на странице входа.")); });
    row(cb, {copyCode});
    p->addWidget(_codeBlock);
    _urlBlock = new QWidget;
    auto *ub = new QVBoxLayout(_urlBlock);
    ub->setContentsMargins(0, 0, 0, 0);
    _urlAbout = wrapped(QString());
    ub->addWidget(_urlAbout);
    _openPage = build::button(build::Button::Filled, QStringLiteral("Открыть страницу входа"),
                              QStringLiteral("agent-setup.login.page"), QStringLiteral("open_in_new"));
    connect(_openPage, &QPushButton::clicked, this, [this] {
        // Takes the window as a parameter and guards it for the same reason as the terminal button
        // above. Only a failure leaves a note, pointing to the copy button as the way around.
        detach([](AgentSetupWindow *w) -> QCoro::Task<void> {
            CoGuard guard(w);
            auto opening = w->setup()->openLoginPage();
            const bool opened = co_await guard(opening);
            if (guard && !opened)
                w->setNote(QStringLiteral("Браузер открыть не удалось — скопируйте ссылку и вставьте её в браузер."));
        }(this));
    });
    auto *copyUrl = build::button(build::Button::Outlined, QStringLiteral("Скопировать ссылку"),
                                  QStringLiteral("agent-setup.login.copy-url"), QStringLiteral("link"));
    connect(copyUrl, &QPushButton::clicked, this,
            [this] { copy(setup()->loginUrl(), QStringLiteral("Ссылка скопирована — вставьте её в браузер.")); });
    row(ub, {_openPage, copyUrl});
    // The height limit can cut a long link off on screen. The copy button isn't affected, because
    // it takes the link from the setup and not from this label.
    _url = build::label(QString(), build::monoFont(11), t.muted(), true);
    _url->setObjectName(QStringLiteral("agent-setup.login.url"));
    _url->setMaximumHeight(34);
    ub->addWidget(_url);
    p->addWidget(_urlBlock);
    _pasteRow = new QWidget;
    auto *pr = new QVBoxLayout(_pasteRow);
    pr->setContentsMargins(0, 0, 0, 0);
    _pastePrompt = wrapped(QString());
    pr->addWidget(_pastePrompt);
    _codeField = new QLineEdit;
    _codeField->setObjectName(QStringLiteral("agent-setup.login.code-field"));
    _codeField->setPlaceholderText(QStringLiteral("Код со страницы входа"));
    connect(_codeField, &QLineEdit::returnPressed, this, &AgentSetupWindow::sendPastedCode);
    _sendCode = build::button(build::Button::Filled, QStringLiteral("Отправить код"),
                              QStringLiteral("agent-setup.login.send-code"));
    connect(_sendCode, &QPushButton::clicked, this, &AgentSetupWindow::sendPastedCode);
    row(pr, {_codeField, _sendCode});
    p->addWidget(_pasteRow);
    _waitingUrl = wrapped(QString());
    _waitingUrl->setObjectName(QStringLiteral("agent-setup.login.waiting"));
    p->addWidget(_waitingUrl);
    _outputTail = build::label(QString(), build::monoFont(11), {}, true);
    _outputTail->setObjectName(QStringLiteral("agent-setup.login.output"));
    _outputTail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    p->addWidget(_outputTail);
    lb->addWidget(_panel);
    _loginInfo = box(lb, NolvaTokens::amber(), QStringLiteral("agent-setup.login.info"));
    _loginError = box(lb, NolvaTokens::red(), QStringLiteral("agent-setup.login.error"));
    _loginStart = build::button(build::Button::Filled, QStringLiteral("Войти"),
                                QStringLiteral("agent-setup.login.start"), QStringLiteral("login"));
    connect(_loginStart, &QPushButton::clicked, this, [this] { detach(setup()->login()); });
    _loginCancel = build::button(build::Button::Text, QStringLiteral("Отменить вход"),
                                 QStringLiteral("agent-setup.login.cancel"));
    connect(_loginCancel, &QPushButton::clicked, this, [this] { setup()->cancelLogin(); });
    _confirm = build::button(build::Button::Outlined, QStringLiteral("Я вошёл"),
                             QStringLiteral("agent-setup.login.confirm"));
    connect(_confirm, &QPushButton::clicked, this, [this] { detach(setup()->confirmLogin()); });
    _terminal = build::button(build::Button::Text, QStringLiteral("Через окно терминала"),
                              QStringLiteral("agent-setup.login.terminal"), QStringLiteral("terminal"));
    connect(_terminal, &QPushButton::clicked, this, [this] { detach(setup()->loginInTerminal()); });
    row(lb, {_loginStart, _loginCancel, _confirm, _terminal});

    // 4. Done
    _steps[3] = addStep(b, 4, QStringLiteral("Готово"));
    auto *c4 = static_cast<QVBoxLayout *>(_steps[3].content->layout());
    _ready = box(c4, NolvaTokens::green(), QStringLiteral("agent-setup.ready"));
    _relogin = build::button(build::Button::Text, QStringLiteral("Войти другим аккаунтом"),
                             QStringLiteral("agent-setup.relogin"));
    connect(_relogin, &QPushButton::clicked, this, [this] { setup()->relogin(); });
    row(c4, {_relogin});

    _noteLabel = wrapped(QString(), TextStyle::BodySmall, t.muted());
    _noteLabel->setObjectName(QStringLiteral("agent-setup.note"));
    b->addWidget(_noteLabel);
    b->addStretch(1);

    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    // Both footer buttons do the same; render() shows exactly one of them, the filled one at the
    // done step and the plain one before it.
    _done = build::button(build::Button::Filled, QStringLiteral("Готово"), QStringLiteral("agent-setup.done"));
    _close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("agent-setup.footer.close"));
    connect(_done, &QPushButton::clicked, this, &AgentSetupWindow::closeWindow);
    connect(_close, &QPushButton::clicked, this, &AgentSetupWindow::closeWindow);
    footer->addWidget(_done);
    footer->addWidget(_close);
    outer->addLayout(footer);
}

// Shows the box only while the setup is busy, with the current stage and the last line of the
// install log. The log line is hidden while there is nothing to show, so it leaves no gap.
void AgentSetupWindow::renderProgress(const Progress &p)
{
    const AgentSetup *s = setup();
    p.box->setVisible(s->busy());
    p.stage->setText(s->stage());
    const QString last = AgentSetup::lastLine(s->installLog());
    p.log->setText(last);
    p.log->setVisible(!last.isEmpty());
}

// Rewrites the window from the setup's current state, so it can run after any change and as often
// as needed. Between calls it keeps just the last tracked layer and the method buttons. It uses
// the widgets without null tests and therefore must not run before build().
void AgentSetupWindow::render()
{
    AgentSetup *s = setup();
    const AgentRecipe &r = s->recipe();
    // The screen layer: the agent and its step.
    static const char *stepNames[] = {"check", "install", "login", "done"};
    // Open while the window is shown; it closes as the window hides or goes.
    const QString layer = QStringLiteral("agent-setup/%1/%2").arg(_agent, QLatin1String(stepNames[int(s->step())]));
    // A new layer is tracked only when the agent or the step differs from the last one, as when
    // agent-setup/codex/install becomes agent-setup/codex/login. A released window can still be
    // rendered until it is deleted, but it must not open another layer.
    if (!_released && layer != _layer) {
        TelemetryWatch::trackLayer(this, layer);
        _layer = layer;
    }
    const NolvaTokens t = NolvaTokens::current();
    for (int i = 0; i < 3; ++i)
        _agentButtons[i]->setChecked(_agent == QLatin1String(agentIds[i]));
    _about->setText(aboutText(r.id()));

    // The step's number serves as an index into the step names above and into titles and _steps
    // below. SetupStep must therefore run check, install, login, done from 0, and a new step needs
    // an entry in each of these.
    const int current = int(s->step());
    static const QStringList titles{QStringLiteral("Проверка"), QStringLiteral("Установка"),
                                    QStringLiteral("Вход в аккаунт"), QStringLiteral("Готово")};
    // At the install step current is 1: step 0 is passed, green and ticked, step 1 has the filled
    // mark, and steps 2 and 3 are muted with the hollow one. Passed steps stay unfolded, so the
    // found path and the account can still be read later; steps ahead show just their heading.
    for (int i = 0; i < 4; ++i) {
        const bool passed = i < current;
        const bool ahead = i > current;
        const QString mark = passed ? QStringLiteral("✓ ") : i == current ? QStringLiteral("● ") : QStringLiteral("○ ");
        _steps[i].heading->setText(mark + QStringLiteral("%1. %2").arg(QString::number(i + 1), titles.at(i)));
        QPalette pal = _steps[i].heading->palette();
        pal.setColor(QPalette::WindowText, ahead ? t.muted() : passed ? NolvaTokens::green() : t.text());
        _steps[i].heading->setPalette(pal);
        _steps[i].content->setVisible(i == 3 ? i == current : !ahead);
    }

    // 1
    const bool checkCurrent = s->step() == SetupStep::check;
    renderProgress(_checkProgress);
    // Has to follow renderProgress(), which hides the box when the setup is idle. At the check
    // step the box stays visible even before the work has started.
    _checkProgress.box->setVisible(checkCurrent);
    _found->setVisible(!checkCurrent);
    _found->setText(s->foundPath().isEmpty() ? r.title() + QStringLiteral(" на этом компьютере не найден.")
                                             : r.title() + QStringLiteral(" найден: ") + s->foundPath());

    // 2
    const bool installCurrent = s->step() == SetupStep::install;
    _installed->setVisible(!installCurrent);
    // Switches the whole install part on or off, with the parent of _install standing for the row
    // of four buttons. It must come before the block below: it would show the empty error and info
    // boxes and the manual part, which that block then hides again as the state requires.
    for (QWidget *w :
         {static_cast<QWidget *>(_installNote), _installProgress.box, static_cast<QWidget *>(_installError),
          static_cast<QWidget *>(_installInfo), _install->parentWidget(), _manual})
        w->setVisible(installCurrent);
    if (installCurrent) {
        _installNote->setText(installNote(r));
        _installNote->setVisible(!s->busy());
        renderProgress(_installProgress);
        _installError->setText(s->error());
        _installError->setVisible(!s->error().isEmpty());
        _installInfo->setText(s->info());
        _installInfo->setVisible(!s->busy() && !s->info().isEmpty());
        // After a failure the same button offers to repeat; it calls install() either way.
        _install->setText(s->error().isEmpty() ? QStringLiteral("Установить ") + r.title()
                                               : QStringLiteral("Повторить"));
        _install->setEnabled(!s->busy());
        _manualButton->setVisible(!s->manual());
        _stop->setVisible(s->busy());
        // While the installer itself runs there is no immediate check to offer. Any other work
        // that keeps the setup busy at this step leaves both this button and the stop button
        // visible.
        _checkNow->setVisible(s->busy() && !s->installing());
        _manual->setVisible(s->manual());
        _openTerminal->setEnabled(!s->busy());
        _command->setText(r.installPipeline());
    }

    // 3
    const bool loginCurrent = s->step() == SetupStep::login;
    _signedIn->setVisible(!loginCurrent);
    _signedIn->setText(s->account().isEmpty() ? QStringLiteral("Вход выполнен.")
                                              : QStringLiteral("Вход выполнен: ") + s->account() + QLatin1Char('.'));
    _loginBody->setVisible(loginCurrent);
    if (loginCurrent) {
        const QList<LoginMethod> methods = r.methods();
        const LoginMethod method = s->method();
        _loginAbout->setText(loginAbout(r));
        auto *ml = static_cast<QHBoxLayout *>(_methods->layout());
        // The buttons are made anew only when the agent or the number of methods changes. Two
        // agents may have the same number, so the agent id kept on the first button settles it.
        // Rebuilding on every render would be dangerous: a click on a method calls render() from
        // its own slot, and qDeleteAll() would delete the button still handling that click.
        if (_methodButtons.size() != methods.size()
            || (!_methodButtons.isEmpty() && _methodButtons.first()->property("agent").toString() != r.id())) {
            qDeleteAll(_methodButtons);
            _methodButtons.clear();
            for (const LoginMethod &mm : methods) {
                auto *button = build::segment(mm.title, QStringLiteral("agent-setup.login.method.") + mm.id);
                button->setProperty("agent", r.id());
                // The method is captured by value, because the list it comes from is local to this
                // call while the button lives on.
                connect(button, &QPushButton::clicked, this, [this, mm] {
                    setup()->selectMethod(mm);
                    render();
                });
                ml->insertWidget(ml->count() - 1, button);
                _methodButtons << button;
            }
        }
        for (int i = 0; i < _methodButtons.size(); ++i) {
            // Buttons were added in the order of the methods, so index i means the same method in
            // both lists. They are disabled during a sign-in, which keeps the method from changing
            // under a running attempt.
            _methodButtons[i]->setChecked(methods.at(i).id == method.id);
            _methodButtons[i]->setEnabled(!s->signingIn());
        }
        _methods->setVisible(methods.size() > 1);
        _methodNote->setText(method.note);
        _methodNote->setVisible(!method.note.isEmpty());
        // A key has its own row with its own button, so the general sign-in button is hidden for
        // this method further down.
        const bool keyMethod = method.kind == LoginKind::apiKey;
        _keyRow->setVisible(keyMethod);
        _keyButton->setEnabled(!s->busy() && !s->preview());
        renderProgress(_loginProgress);
        _panel->setVisible(s->signingIn());
        const bool hasCode = !s->loginCode().isEmpty();
        const bool hasUrl = !s->loginUrl().isEmpty();
        _codeBlock->setVisible(hasCode);
        _code->setText(s->loginCode());
        _urlBlock->setVisible(hasUrl);
        _urlAbout->setText(
            method.kind == LoginKind::device
                ? QStringLiteral("Откройте страницу входа (можно и на другом устройстве), войдите и введите код.")
                : QStringLiteral("Браузер должен был открыться сам. Не открылся — откройте страницу входа кнопкой или "
                                 "скопируйте ссылку в браузер."));
        _url->setText(s->loginUrl());
        // For claude the field appears as soon as there is a link, without waiting for the setup
        // to ask for a code. pasteCode() changes only the wording, from a code the page might show
        // to one it has shown.
        _pasteRow->setVisible(r.id() == QLatin1String("claude") && hasUrl);
        _pastePrompt->setText(s->pasteCode()
                                  ? QStringLiteral("Страница входа показала код — вставьте его сюда:")
                                  : QStringLiteral("Если после входа страница покажет код — вставьте его сюда:"));
        // Until a code or a link arrives the panel shows a waiting line. Once urlLate() is set,
        // that line points to the terminal button, and the last lines of the sign-in output appear
        // too if there are any; they vanish again when the link comes.
        const bool nothing = !hasCode && !hasUrl;
        _waitingUrl->setVisible(nothing);
        _waitingUrl->setText(
            s->urlLate() ? QStringLiteral(
                "Ссылка входа пока не появилась. Если браузер так и не открылся — нажмите «Через окно терминала» ниже.")
                         : QStringLiteral("Жду ссылку входа от %1…").arg(r.id()));
        const QString tail = AgentSetup::lastLines(s->loginOutput());
        _outputTail->setText(tail);
        _outputTail->setVisible(nothing && s->urlLate() && !tail.isEmpty());
        _loginInfo->setText(s->info());
        _loginInfo->setVisible(!s->info().isEmpty());
        _loginError->setText(s->error());
        _loginError->setVisible(!s->error().isEmpty());
        // During a sign-in the start button gives way to the cancel button. In a preview the start
        // and terminal buttons stay visible but disabled, so the step can be looked at without
        // running anything.
        _loginStart->setVisible(!keyMethod && !s->signingIn());
        _loginStart->setText(s->error().isEmpty() ? QStringLiteral("Войти") : QStringLiteral("Повторить"));
        _loginStart->setEnabled(!s->preview());
        _loginCancel->setVisible(s->signingIn());
        // loggedIn() is an optional. Once it holds an answer, even a negative one, the button
        // offers to check the sign-in; with no answer known, the user declares it instead.
        _confirm->setText(s->loggedIn().has_value() ? QStringLiteral("Проверить вход") : QStringLiteral("Я вошёл"));
        _terminal->setEnabled(!s->preview());
    }

    // 4
    _ready->setText(r.title() + QStringLiteral(" готов к работе — это окно можно закрыть."));
    // A preview has no real account to change, so the button for another account is left out
    // there.
    _relogin->setVisible(!s->preview());

    _noteLabel->setText(_note);
    _noteLabel->setVisible(!_note.isEmpty());
    _done->setVisible(s->step() == SetupStep::done);
    _close->setVisible(s->step() != SetupStep::done);
}

void AgentSetupWindow::sendKey()
{
    // The key is copied into the coroutine frame at the start, so clearing or editing the field
    // during the sign-in, or closing the window, doesn't change what is being sent.
    detach([](AgentSetupWindow *w, QString key) -> QCoro::Task<void> {
        CoGuard guard(w);
        auto sending = w->setup()->loginWithKey(key);
        co_await guard(sending);
        // An empty optional and a stored false both compare unequal to true, so the field is
        // cleared only after a confirmed sign-in. Otherwise the key stays for another try. The
        // guard comes first, as the window may be gone by now.
        if (guard && w->setup()->loggedIn() == true)
            w->_keyField->clear();
    }(this, _keyField->text()));
}

void AgentSetupWindow::sendPastedCode()
{
    const QString code = _codeField->text();
    // A code made only of spaces is dropped and stays in the field. Any other code goes to the
    // setup exactly as typed, and the field is then cleared so that a second Enter doesn't send it
    // again.
    if (code.trimmed().isEmpty())
        return;
    setup()->sendCode(code);
    _codeField->clear();
}
