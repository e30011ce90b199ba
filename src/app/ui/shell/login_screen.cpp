#include "ui/shell/login_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/bench_reveal.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "models/json_read.h"
#include "services/account/account.h"
#include "services/ai_log/ai_log.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_account.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/root/root_navigator.h"
#include "ui/root/root_pages.h"
#include "ui/shell/busy_ring.h"
#include "ui/shell/shell_icons.h"
#include "ui/shell/shell_telemetry.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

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
    if (!settings || settings->credentialsAvailable())
        return std::nullopt;
    CaughtError error(settings->credentialsError());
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
    _benchUrl->setParent(this);
    _benchUrl->hide();
    connect(_benchUrl, &QLineEdit::textEdited, this, [this] {
        // The link points at the typed address, which has not been asked yet.
        if (targetUrl() != _optionsAsked)
            _registrationOpen = false;
        refresh();
    });
    // Enter, or leaving the field after a change: the typed address is asked.
    connect(_benchUrl, &QLineEdit::editingFinished, this,
            [this] { detach(loadOptions(), this, QStringLiteral("asking whether registration is open")); });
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

    _errorNotice = new ErrorNotice(CaughtError(QString()), {}, true);
    _errorNotice->setObjectName(QStringLiteral("login.error"));
    _column->addWidget(_errorNotice);

    _resendButton = textButton(QStringLiteral("Отправить письмо ещё раз"), QStringLiteral("login.resend"));
    connect(_resendButton, &QPushButton::clicked, this, [this] {
        shell_telemetry::tap(QStringLiteral("login.resend"));
        detach(resend(), this, QStringLiteral("resending the verification e-mail"));
    });
    _column->addWidget(_resendButton);
    _resendLabel = smallCentred(QString());
    _resendLabel->setObjectName(QStringLiteral("login.resend_note"));
    _column->addWidget(_resendLabel);

    _submit = build::button(build::Button::Filled, QStringLiteral("Войти"), QStringLiteral("login.submit"));
    _submit->setDefault(true);
    _submit->setMinimumHeight(40);
    _submit->setFont(build::font(TextStyle::LabelLarge, 14, QFont::DemiBold));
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
    _column->addWidget(_register);
    _column->addStretch(1);

    connect(BenchReveal::instance(), &BenchReveal::changed, this, [this] { buildServerBlock(); });
    buildServerBlock();
    // A credential store that cannot be used is said at once, not after an attempt.
    if (const auto unusable = storeUnusable())
        _error = unusable->title;
    refresh();
    detach(loadOptions(), this, QStringLiteral("asking whether registration is open"));
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    shell_telemetry::screen(QStringLiteral("login"));
}

QString LoginScreen::targetUrl() const
{
    if (_backend.id == QLatin1String("bench")) {
        const QString typed = withoutTrailingSlashes(_benchUrl->text().trimmed());
        return typed.isEmpty() ? AppSettings::defaultBenchUrl() : typed;
    }
    return _backend.url;
}

QString LoginScreen::site() const
{
    return withoutTrailingSlashes(targetUrl());
}

void LoginScreen::buildServerBlock()
{
    auto *layout = static_cast<QVBoxLayout *>(_serverBlock->layout());
    // The bench field lives on across rebuilds so typing is never lost.
    _benchUrl->setParent(this);
    _benchUrl->hide();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QString production = productionServerUrl();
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
        button->setChecked(_backend.id == id);
        connect(button, &QPushButton::clicked, this, [this, id = id] {
            shell_telemetry::tap(QStringLiteral("login.backend"), id);
            chooseBackend(id);
        });
        row->addWidget(button);
    }
    layout->addWidget(segments);
    if (_backend.id == QLatin1String("bench")) {
        layout->addWidget(build::label(QStringLiteral("Адрес тестового стенда"), TextStyle::BodySmall));
        _benchUrl->setParent(_serverBlock);
        layout->addWidget(_benchUrl);
        _benchUrl->show();
    } else {
        layout->addWidget(smallCentred(production));
    }
}

void LoginScreen::chooseBackend(const QString &id)
{
    if (id == QLatin1String("bench"))
        _backend = Backend{QStringLiteral("bench"), QStringLiteral("Тестовый стенд"), AppSettings::defaultBenchUrl()};
    else
        _backend = Backend{QStringLiteral("prod"), QStringLiteral("Прод"), productionServerUrl()};
    buildServerBlock();
    refresh();
    detach(loadOptions(), this, QStringLiteral("asking whether registration is open"));
}

void LoginScreen::setError(const QString &text)
{
    _error = text;
    refresh();
}

void LoginScreen::refresh()
{
    _errorNotice->setVisible(!_error.isEmpty());
    if (!_error.isEmpty()) {
        const auto unusable = storeUnusable();
        _errorNotice->setError(unusable && unusable->title == _error ? *unusable : CaughtError(_error));
    }
    _resendButton->setVisible(_needsVerification);
    _resendButton->setEnabled(!_busy);
    _resendLabel->setText(_resendNote);
    _resendLabel->setVisible(_needsVerification && !_resendNote.isEmpty());
    _submit->setEnabled(!_busy);
    _submit->setText(_busy ? QString() : QStringLiteral("Войти"));
    _submitRing->setVisible(_busy);
    _register->setVisible(_registrationOpen);
}

void LoginScreen::submit()
{
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    if (_busy)
        return;
    if (email.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("Заполните почту и пароль"));
        return;
    }
    const QString target = targetUrl();
    if (!target.startsWith(QLatin1String("http://")) && !target.startsWith(QLatin1String("https://"))) {
        setError(QStringLiteral("Адрес стенда должен начинаться с http:// или https://"));
        return;
    }
    // Without a credential store the token could not be kept: nothing is
    // sent and nothing is written.
    if (const auto unusable = storeUnusable()) {
        setError(unusable->title);
        return;
    }
    _busy = true;
    _error.clear();
    _needsVerification = false;
    _resendNote.clear();
    refresh();
    detach(runSubmit(email, password), this, QStringLiteral("signing in"));
}

QCoro::Task<void> LoginScreen::runSubmit(QString email, QString password)
{
    const CoGuard guard(this);
    const QString target = targetUrl();
    const bool bench = _backend.id == QLatin1String("bench");
    QString failure;
    bool unverified = false;
    try {
        auto login = NolvaApi::login(target, email, password);
        const QString access = co_await std::move(login);
        const QString name = QStringLiteral("Nolva Helper — ") + QHostInfo::localHostName();
        auto issue = NolvaApi::issueToken(target, access, name);
        const QString token = co_await std::move(issue);
        if (token.isEmpty())
            throw ApiError(0, QStringLiteral("Платформа не выдала токен"));
        AppSettings *settings = AppSettings::instance();
        if (!settings)
            throw std::runtime_error("настройки не открыты");
        if (bench) {
            auto write = settings->setBenchUrl(target);
            co_await std::move(write);
        }
        {
            auto write = settings->setServerUrl(target);
            co_await std::move(write);
        }
        {
            auto write = settings->setToken(token);
            co_await std::move(write);
        }
        // The previous account's id and name never stay paired with the new token.
        {
            auto write = settings->setUserId(QString());
            co_await std::move(write);
        }
        {
            auto write = settings->setUserName(QString());
            co_await std::move(write);
        }
        {
            auto write = settings->setUserEmail(email);
            co_await std::move(write);
        }
        auto me = NolvaApi::me();
        const QJsonObject record = co_await std::move(me);
        {
            auto write = settings->setUserName(json_read::text(record.value(QStringLiteral("full_name"))));
            co_await std::move(write);
        }
        {
            auto write = settings->setUserId(json_read::text(record.value(QStringLiteral("id"))));
            co_await std::move(write);
        }
        AiLog::instance()->reset();
        AiLog::instance()->setEnabled(true);
        Account::instance()->apply(record);
        if (guard) {
            if (RootNavigator *navigator = RootNavigator::current(); navigator && navigator->isAncestorOf(this)) {
                _busy = false;
                navigator->replaceAll(RootPages::createFirstPage(true));
                co_return;
            }
        }
    } catch (const ApiError &error) {
        if (error.code() == QLatin1String("EMAIL_NOT_VERIFIED")) {
            unverified = true;
            failure = QStringLiteral("Подтвердите почту — письмо пришло на ") + email
                + QStringLiteral(". Откройте ссылку из письма и войдите снова.");
        } else {
            failure = error.text();
        }
    } catch (...) {
        failure = CaughtError::fromException(std::current_exception()).text;
        if (failure.isEmpty())
            failure = QStringLiteral("Неизвестная ошибка");
    }
    guard.check();
    _busy = false;
    if (unverified)
        _needsVerification = true;
    if (!failure.isEmpty())
        _error = failure;
    refresh();
}

QCoro::Task<void> LoginScreen::loadOptions()
{
    const CoGuard guard(this);
    const QString asked = targetUrl();
    _optionsAsked = asked;
    bool open = false;
    try {
        auto task = NolvaApi::registrationOpen(asked);
        open = co_await std::move(task);
    } catch (...) {
        open = false;
    }
    guard.check();
    // An answer for a server that is no longer chosen is dropped.
    const bool current = targetUrl() == asked;
    if (current) {
        _registrationOpen = open;
        refresh();
    }
    Q_EMIT registrationAnswered(asked, current);
}

QCoro::Task<void> LoginScreen::resend()
{
    const CoGuard guard(this);
    const QString email = _email->text().trimmed();
    const QString target = targetUrl();
    QString note;
    try {
        auto task = NolvaApi::resendVerification(target, email);
        co_await std::move(task);
        note = QStringLiteral("Письмо отправлено ещё раз на ") + email;
    } catch (...) {
        const QString reason = CaughtError::fromException(std::current_exception()).text;
        note = reason.isEmpty() ? QStringLiteral("Письмо не ушло") : QStringLiteral("Письмо не ушло: ") + reason;
    }
    guard.check();
    _resendNote = note;
    refresh();
}
