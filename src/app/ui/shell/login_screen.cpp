/*
 * Shows the sign-in form, lets the user pick a server when the bench is revealed, and opens the
 * main pages after a successful sign-in. LoginViewState holds the error, the busy flag and the
 * registration answer; its `changed` signal leads to refresh(), which derives what is visible and
 * enabled from it. The chosen server lives in `_backend`, and targetUrl() turns it into the
 * address used by signing in, resending, the registration question and the web links. submit()
 * does the local checks, then runSubmit() does the asynchronous part.
 */
#include "ui/shell/login_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/bench_reveal.h"
#include "core/first_paint.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Removes every slash at the end, not just one; a text of slashes alone becomes empty.
QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Takes a pointer to an AppSettings getter so that each field can be prefilled in one call, with
// an empty string when there is no settings object.
QString setting(QString (AppSettings::*getter)() const)
{
    AppSettings *settings = AppSettings::instance();
    return settings ? (settings->*getter)() : QString();
}

QLabel *smallCentred(const QString &text)
{
    QLabel *label = build::label(text, TextStyle::BodySmall, {}, true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *textButton(const QString &text, const QString &name)
{
    return build::button(build::Button::Text, text, name);
}

// What the screen says when the credential store cannot be used: the token
// would have nowhere to go, so signing in is not even tried.
std::optional<CaughtError> storeUnusable()
{
    AppSettings *settings = AppSettings::instance();
    // No settings object counts as no obstacle; only a store that reports itself unavailable
    // blocks signing in.
    if (!settings || settings->credentialsAvailable())
        return std::nullopt;
    CaughtError error(settings->credentialsError());
    // This title doubles as a key: the state stores only the title as its error, and refresh()
    // compares against it to bring back the full notice with the hint.
    error.title = QStringLiteral("Хранилище паролей недоступно — войти не получится");
    error.hint = QStringLiteral(
        "Токен входа хранится только в хранилище паролей рабочего стола, не в файле настроек. Запустите связку "
        "ключей (gnome-keyring или KWallet, например командой «gnome-keyring-daemon --start») и перезапустите "
        "Nolva Helper.");
    return error;
}

} // namespace

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("login"));
    _state = new LoginViewState(this);
    connect(_state, &LoginViewState::changed, this, &LoginScreen::refresh);
    connect(_state, &LoginViewState::registrationAnswered, this, &LoginScreen::registrationAnswered);
    // The server stored in the settings decides the first selection, so this must come before
    // buildServerBlock(), which reads `_backend`.
    _backend = backendFor(setting(&AppSettings::serverUrl));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *canvas = new QWidget();
    scroll->setWidget(canvas);
    auto *centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget();
    column->setMaximumWidth(400);
    column->setMinimumWidth(300);
    centring->addStretch(1);
    // The column takes four parts of the width against one for each side, within its limits of 300
    // and 400, and the scroll area covers windows too small for it.
    centring->addWidget(column, 4, Qt::AlignVCenter);
    centring->addStretch(1);
    _column = new QVBoxLayout(column);
    _column->setSpacing(12);

    const NolvaTokens tokens = NolvaTokens::current();
    _column->addWidget(build::icon(shellIconName(ShellIcon::Voice), 56, tokens.primary()), 0, Qt::AlignHCenter);
    QLabel *title = build::label(QStringLiteral("Nolva Helper"), TextStyle::HeadlineSmall);
    title->setAlignment(Qt::AlignCenter);
    _column->addWidget(title);
    QLabel *subtitle
        = build::label(QStringLiteral("Компаньон бизнес-аналитика"), TextStyle::BodyMedium, tokens.muted());
    subtitle->setAlignment(Qt::AlignCenter);
    _column->addWidget(subtitle);

    _serverBlock = new QWidget();
    _column->addWidget(_serverBlock);
    new QVBoxLayout(_serverBlock);
    _serverBlock->layout()->setContentsMargins(0, 0, 0, 0);

    _benchUrl = new QLineEdit(setting(&AppSettings::benchUrl));
    _benchUrl->setObjectName(QStringLiteral("login.bench_url"));
    _benchUrl->setPlaceholderText(AppSettings::defaultBenchUrl());
    // The field belongs to the screen at first and stays out of any layout; buildServerBlock()
    // moves it into the block when the bench is selected.
    _benchUrl->setParent(this);
    _benchUrl->hide();
    connect(_benchUrl, &QLineEdit::textEdited, this, [this] {
        // The link points at the typed address, which has not been asked yet.
        _state->targetEdited(targetUrl());
    });
    // Enter, or leaving the field after a change: the typed address is asked.
    connect(_benchUrl, &QLineEdit::editingFinished, this, [this] { loadOptions(); });
    // Enter also triggers editingFinished, so besides signing in it asks the typed address about
    // registration.
    connect(_benchUrl, &QLineEdit::returnPressed, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.submit"));
        submit();
    });

    _column->addWidget(build::label(QStringLiteral("Почта"), TextStyle::BodyMedium));
    _email = new QLineEdit(setting(&AppSettings::userEmail));
    _email->setObjectName(QStringLiteral("login.email"));
    _email->setAccessibleName(QStringLiteral("Почта"));
    _column->addWidget(_email);

    _column->addWidget(build::label(QStringLiteral("Пароль"), TextStyle::BodyMedium));
    _password = new QLineEdit();
    _password->setObjectName(QStringLiteral("login.password"));
    _password->setAccessibleName(QStringLiteral("Пароль"));
    _password->setEchoMode(QLineEdit::Password);
    _column->addWidget(_password);
    connect(_password, &QLineEdit::returnPressed, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.submit"));
        submit();
    });

    // The error notice goes in above this button once there is an error.
    _resendButton = textButton(QStringLiteral("Отправить письмо ещё раз"), QStringLiteral("login.resend"));
    connect(_resendButton, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.resend"));
        // The address and the e-mail are read at the moment of the click, so a correction made
        // after the failed attempt is used.
        detach(_state->resend(targetUrl(), _email->text().trimmed()), this,
               QStringLiteral("resending the verification e-mail"));
    });
    _column->addWidget(_resendButton);
    _resendLabel = smallCentred(QString());
    _resendLabel->setObjectName(QStringLiteral("login.resend_note"));
    _column->addWidget(_resendLabel);

    _submit = build::button(build::Button::Filled, QStringLiteral("Войти"), QStringLiteral("login.submit"));
    _submit->setDefault(true);
    _submit->setMinimumHeight(40);
    _submit->setFont(build::font(TextStyle::LabelLarge, 14, QFont::DemiBold));
    // The ring sits in a layout on the button itself, in the middle, where refresh() blanks the
    // caption while busy. The button therefore keeps its place in the column.
    auto *ringLayout = new QHBoxLayout(_submit);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    _submitRing = new BusyRing(18);
    _submitRing->setColor(Qt::white);
    ringLayout->addWidget(_submitRing, 0, Qt::AlignCenter);
    _submitRing->hide();
    connect(_submit, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.submit"));
        submit();
    });
    _column->addWidget(_submit);

    _forgot = textButton(QStringLiteral("Забыли пароль?"), QStringLiteral("login.forgot"));
    connect(_forgot, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.forgot"));
        QDesktopServices::openUrl(QUrl(site() + QStringLiteral("/app/forgot")));
    });
    _column->addWidget(_forgot);
    _register = textButton(QStringLiteral("Нет учётной записи? Зарегистрироваться"), QStringLiteral("login.register"));
    connect(_register, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.register"));
        QDesktopServices::openUrl(QUrl(site() + QStringLiteral("/app/register")));
    });
    // Its place is kept while the server has not said that registration is
    // open: the fields above do not move under the pointer when it does.
    QSizePolicy keepPlace = _register->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    _register->setSizePolicy(keepPlace);
    _column->addWidget(_register);
    _column->addStretch(1);

    // The bench can be revealed or hidden while the screen is open, so the block is rebuilt then
    // as well as now.
    connect(BenchReveal::instance(), &BenchReveal::changed, this, [this] { buildServerBlock(); });
    buildServerBlock();
    // A credential store that cannot be used is said at once, not after an attempt.
    if (const auto unusable = storeUnusable())
        _state->setError(unusable->title);
    // Needed even without an error: it hides the resend button, its note and the ring, which were
    // all created visible or not yet matched to the state.
    refresh();
    // Asking the server sets up the network: not before the first frame.
    FirstPaint::then(this, [this] {
        // Choosing a server or finishing the bench address may already have asked before the first
        // frame; a second request is then skipped.
        if (!_optionsAsked)
            loadOptions();
    });
}

LoginScreen::~LoginScreen() = default;

// Runs on every show, so coming back to a hidden screen is reported again.
void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    shell_telemetry::screen(QStringLiteral("login"));
}

// For the bench the text field decides and `_backend.url` is not read. Spaces around the address
// and slashes at its end are dropped, and an empty field, or one holding only slashes, means the
// default bench address.
QString LoginScreen::targetUrl() const
{
    if (_backend.id == QLatin1String("bench")) {
        const QString typed = withoutTrailingSlashes(_benchUrl->text().trimmed());
        return typed.isEmpty() ? AppSettings::defaultBenchUrl() : typed;
    }
    return _backend.url;
}

// The callers append paths that begin with a slash, so one left at the end here would be doubled.
QString LoginScreen::site() const
{
    return withoutTrailingSlashes(targetUrl());
}

// Rebuilds the block from `_backend` and the reveal flag. The order matters: the bench field is
// taken out first, since the loop below schedules every widget left in the layout for deletion.
void LoginScreen::buildServerBlock()
{
    auto *layout = static_cast<QVBoxLayout *>(_serverBlock->layout());
    // The bench field lives on across rebuilds so typing is never lost.
    _benchUrl->setParent(this);
    _benchUrl->hide();
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A click on a server button leads here through chooseBackend(), so the button may still
        // be emitting its signal; deleting it on the spot would pull it out from under that call.
        // Deleting the layout item does not delete its widget.
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QString production = productionServerUrl();
    // With the bench hidden there is nothing to choose, and the production address is shown as
    // plain text.
    if (!BenchReveal::instance()->visible()) {
        layout->addWidget(smallCentred(production));
        return;
    }
    auto *segments = new QWidget();
    auto *row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QList<std::pair<QString, QString>> choices = {{QStringLiteral("bench"), QStringLiteral("Тестовый стенд")},
                                                        {QStringLiteral("prod"), QStringLiteral("Прод")}};
    for (const auto &[id, label] : choices) {
        auto *button = new QPushButton(label);
        button->setObjectName(QStringLiteral("login.backend.") + id);
        button->setCheckable(true);
        // The checked mark comes from `_backend` and not from the click, so after each rebuild
        // exactly the selected server is marked.
        button->setChecked(_backend.id == id);
        // The id is copied into the handler because `choices` is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, id = id] {
            shell_telemetry::tap(QStringLiteral("login.backend"), id);
            chooseBackend(id);
        });
        row->addWidget(button);
    }
    layout->addWidget(segments);
    if (_backend.id == QLatin1String("bench")) {
        layout->addWidget(build::label(QStringLiteral("Адрес тестового стенда"), TextStyle::BodySmall));
        // setParent() hides a widget, hence the explicit show() after it is back in the layout.
        _benchUrl->setParent(_serverBlock);
        layout->addWidget(_benchUrl);
        _benchUrl->show();
    } else {
        layout->addWidget(smallCentred(production));
    }
}

// Any id other than "bench" selects production.
void LoginScreen::chooseBackend(const QString &id)
{
    if (id == QLatin1String("bench"))
        _backend = Backend{QStringLiteral("bench"), QStringLiteral("Тестовый стенд"), AppSettings::defaultBenchUrl()};
    else
        _backend = Backend{QStringLiteral("prod"), QStringLiteral("Прод"), productionServerUrl()};
    // `_backend` is already set, so the new block shows the right selection and loadOptions() asks
    // the newly chosen server.
    buildServerBlock();
    refresh();
    loadOptions();
}

// Can be called at any time and any number of times, as it derives everything from the state and
// keeps nothing between calls except the notice it built.
void LoginScreen::refresh()
{
    const QString error = _state->error();
    const bool busy = _state->busy();
    if (!error.isEmpty()) {
        const auto unusable = storeUnusable();
        // An error whose text equals the store's title is shown with its full explanation; any
        // other error is shown as the bare text.
        const CaughtError shown = unusable && unusable->title == error ? *unusable : CaughtError(error);
        if (_errorNotice) {
            _errorNotice->setError(shown);
        } else {
            // Built with the first error: the first frame does not wait for it.
            _errorNotice = new ErrorNotice(shown, {}, true);
            _errorNotice->setObjectName(QStringLiteral("login.error"));
            // The position is looked up from the resend button, so widgets added higher in the
            // column do not upset it.
            _column->insertWidget(_column->indexOf(_resendButton), _errorNotice);
        }
    }
    // Once built, the notice is only hidden and shown again, never removed.
    if (_errorNotice)
        _errorNotice->setVisible(!error.isEmpty());
    _resendButton->setVisible(_state->needsVerification());
    _resendButton->setEnabled(!busy);
    _resendLabel->setText(_state->resendNote());
    // The note needs both conditions: a leftover text stays hidden when verification is no longer
    // asked for.
    _resendLabel->setVisible(_state->needsVerification() && !_state->resendNote().isEmpty());
    _submit->setEnabled(!busy);
    // The caption makes way for the ring, which occupies the same spot.
    _submit->setText(busy ? QString() : QStringLiteral("Войти"));
    _submitRing->setVisible(busy);
    _register->setVisible(_state->registrationOpen());
}

void LoginScreen::submit()
{
    // The e-mail is trimmed but the password is not, since spaces can be part of it.
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    // Enter in a field calls this directly, so the disabled button alone would not stop a second
    // attempt during the first.
    if (_state->busy())
        return;
    if (email.isEmpty() || password.isEmpty()) {
        _state->setError(QStringLiteral("Заполните почту и пароль"));
        return;
    }
    const QString target = targetUrl();
    // The comparison is case-sensitive and needs the full prefix, so a bare host name typed for
    // the bench stops here with a message.
    if (!target.startsWith(QLatin1String("http://")) && !target.startsWith(QLatin1String("https://"))) {
        _state->setError(QStringLiteral("Адрес стенда должен начинаться с http:// или https://"));
        return;
    }
    // Without a credential store the token could not be kept: nothing is
    // sent and nothing is written.
    if (const auto unusable = storeUnusable()) {
        _state->setError(unusable->title);
        return;
    }
    // The target is not passed along; runSubmit() reads it again from the fields.
    detach(runSubmit(email, password), this, QStringLiteral("signing in"));
}

// Takes the strings by value because the coroutine can outlive submit(), whose local variables
// they come from.
QCoro::Task<void> LoginScreen::runSubmit(QString email, QString password)
{
    const CoGuard guard(this);
    auto signing = _state->signIn(targetUrl(), _backend.id == QLatin1String("bench"), email, password);
    const bool signedIn = co_await guard(signing);
    // After a failed attempt the screen simply stays, with what was typed still in the fields.
    if (!signedIn)
        co_return;
    // The pages are replaced only if this screen sits inside the current navigator; shown
    // elsewhere, it leaves the navigator alone. Replacing the pages may dispose of this screen, so
    // nothing that uses it should follow.
    if (RootNavigator *navigator = RootNavigator::current(); navigator && navigator->isAncestorOf(this))
        navigator->replaceAll(RootPages::createFirstPage(true));
}

void LoginScreen::loadOptions()
{
    // Set before the request starts, so the first-frame callback does not ask again while an
    // answer is pending.
    _optionsAsked = true;
    // Besides the address being asked, the state gets a way to read the current one later, as the
    // user may switch servers in between. The QPointer makes that call return an empty string once
    // the screen is gone.
    detach(_state->askRegistration(
               targetUrl(), [self = QPointer<LoginScreen>(this)] { return self ? self->targetUrl() : QString(); }),
           this, QStringLiteral("asking whether registration is open"));
}
