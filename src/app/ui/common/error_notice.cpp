/*
 * Turns a caught error into a title, a hint and detail lines, and shows them in a frame with
 * buttons to retry, unfold and copy. describeError does the judging and keeps no state of its own.
 * ErrorNotice creates its fixed widgets once in build, then runs refresh after a change of error,
 * callback, compactness or expansion. refresh derives the ErrorInfo again and rewrites what
 * depends on it, so the setters may be called in any order. Text height is held by holdTextHeight,
 * after each refresh and each resize.
 */
#include "ui/common/error_notice.h"

#include "core/backends.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"
#include "ui/common/card_builder.h"
#include "ui/common/nolva_icons.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Signs of a failed connection. They are written in lower case because they are looked up in the
// lower-cased error text, and one hit is enough.
const QStringList &networkMarkers()
{
    static const QStringList markers = {
        "socketexception",
        "clientexception",
        "connection failed",
        "connection refused",
        "host is down",
        "network is unreachable",
        "no route to host",
        "failed host lookup",
        "handshakeexception",
        "timeoutexception",
        "connection timed out",
        "connection reset",
        "connection closed before full header",
    };
    return markers;
}

struct Reason
{
    const char *key;
    const char *text;
};

// Searched from the top, and the first key found in the lower-cased text wins, so a more telling
// key belongs above a general one. The table only explains an error already judged to be a network
// one: "certificate" or "operation timed out" alone does not make it one, since neither is among
// the markers.
const Reason reasons[] = {
    {"host is down", "компьютер с платформой выключен или спит"},
    {"connection refused", "по адресу никто не принимает соединения — платформа не запущена"},
    {"network is unreachable", "нет маршрута до адреса — другая сеть или не поднят VPN"},
    {"no route to host", "нет маршрута до адреса — другая сеть или не поднят VPN"},
    {"operation timed out", "адрес не ответил вовремя"},
    {"connection timed out", "адрес не ответил вовремя"},
    {"timeoutexception", "адрес не ответил вовремя"},
    {"failed host lookup", "имя сервера не найдено (DNS) — нет интернета или ошибка в адресе"},
    {"nodename nor servname", "имя сервера не найдено (DNS) — нет интернета или ошибка в адресе"},
    {"connection reset", "соединение оборвалось"},
    {"connection closed", "соединение оборвалось"},
    {"handshakeexception", "не удалось установить защищённое соединение (сертификат)"},
    {"certificate", "не удалось установить защищённое соединение (сертификат)"},
};

// Gives the first capture group of the first match, so the pattern needs a group; no match gives
// an empty string.
QString firstMatch(const QString &pattern, const QString &text)
{
    const QRegularExpression re(pattern);
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString portOf(const QUrl &url)
{
    // QUrl reports -1 for a port that is not written out, so an https address without one gives an
    // empty string and not 443.
    return url.isValid() && url.port() >= 0 ? QString::number(url.port()) : QString();
}

QColor alpha(QColor c, qreal a)
{
    c.setAlphaF(float(a));
    return c;
}

QFont textFont(int px, QFont::Weight weight = QFont::Normal)
{
    return Typography::font(TextStyle::BodyMedium, px, weight);
}

} // namespace

QString configuredServerUrl()
{
    return RequestPath::baseUrl();
}

ErrorInfo describeError(const CaughtError &error)
{
    return describeError(error, configuredServerUrl());
}

ErrorInfo describeError(const CaughtError &error, const QString &configuredUrl)
{
    ErrorInfo info;
    info.raw = error.text.trimmed();
    // An API error with neither message nor text still gets something to show: status 502 gives
    // "HTTP 502", which ends up in the details under the general title.
    if (error.apiMessage && error.apiMessage->isEmpty() && info.raw.isEmpty())
        info.raw = QStringLiteral("HTTP %1").arg(error.apiStatus);
    const QString lower = info.raw.toLower();

    // Also when a screen kept only the failure's text.
    if (error.apiCode == QLatin1String("PLATFORM_BEHIND") || info.raw == ApiError::platformBehindMessage()) {
        info.title = QStringLiteral("Платформа ещё не обновлена");
        info.hint = QStringLiteral("Эта возможность появится после обновления платформы, к которой подключён "
                                   "Helper. Сама работа и данные проекта не затронуты.");
        // This case returns before the network test and leaves the details empty. With this flag
        // set, refresh drops the retry button as well, so the whole button row disappears.
        info.platformBehind = true;
        return info;
    }

    // The error's type or a single marker in its text is enough; a marker never overrules the
    // type.
    bool network = error.connectionByType;
    for (const QString &marker : networkMarkers())
        network = network || lower.contains(marker);

    if (!network) {
        // The title is the error's own, else the API message, else the first line of the raw text.
        // An API message that is set but empty still takes its turn, and the general title below
        // then replaces it.
        const QString candidate = !error.title.isEmpty() ? error.title
            : error.apiMessage                           ? *error.apiMessage
                                                         : info.raw.section('\n', 0, 0);
        info.title = candidate.isEmpty() ? QStringLiteral("Не получилось") : candidate;
        info.hint = error.hint;
        // The raw text goes to the details only when it says more than the title. A lone "Not
        // found" used as the title adds nothing, while "A" followed by a second line "B" gives the
        // title "A" and both lines as details.
        if (info.raw.contains('\n') || info.raw != candidate)
            info.details = {info.raw};
        return info;
    }

    // An empty or malformed setting gives an invalid URL, which the fallbacks below pass over.
    const QUrl configured
        = configuredUrl.trimmed().isEmpty() ? QUrl() : QUrl(configuredUrl.trimmed(), QUrl::StrictMode);
    const QString requestText = firstMatch(QStringLiteral("uri=(\\S+)"), info.raw);
    const QUrl request = requestText.isEmpty() ? QUrl() : QUrl(requestText);

    // The address named in the error comes first, then the request's host, then the configured
    // one, from the closest evidence to the most general. A text with "address = box, port = 8080"
    // gives "box" and "8080" without looking at either URL.
    QString host = firstMatch(QStringLiteral("address = ([^,\\s]+)"), info.raw);
    if (host.isEmpty() && request.isValid())
        host = request.host();
    if (host.isEmpty() && configured.isValid())
        host = configured.host();

    QString port = firstMatch(QStringLiteral("port = (\\d+)"), info.raw);
    // An address without a written port yields an empty string, so the search moves on to the
    // configured one; if that has none either, the detail line leaves the port out.
    if (port.isEmpty())
        port = portOf(request);
    if (port.isEmpty())
        port = portOf(configured);

    // The errno part is optional. "OS Error: Connection refused, errno = 61" captures "Connection
    // refused" and "61"; the first group stops at the comma.
    static const QRegularExpression osErrorRe(QStringLiteral("OS Error: ([^,]+)(?:, errno = (\\d+))?"));
    const auto osError = osErrorRe.match(info.raw);

    QString reason;
    for (const Reason &r : reasons) {
        if (lower.contains(QLatin1String(r.key))) {
            reason = QString::fromUtf8(r.text);
            break;
        }
    }

    // A URL can be valid without a host, for instance a bare path, so both are checked before the
    // setting is shown or matched to a backend.
    const bool hasConfigured = configured.isValid() && !configured.host().isEmpty();
    const bool bench = hasConfigured && backendFor(configuredUrl).id == u"bench";

    if (!host.isEmpty())
        info.details << QStringLiteral("Недоступен адрес ") + host
                + (port.isEmpty() ? QString() : QStringLiteral(", порт ") + port);
    // A known reason comes first and the system's own words follow in brackets, as in "(Connection
    // refused, errno 61)". Without a known reason the system's words take its place.
    if (!reason.isEmpty() || osError.hasMatch()) {
        QString line = QStringLiteral("Причина: ") + (reason.isEmpty() ? osError.captured(1) : reason);
        if (osError.hasMatch()) {
            line += QStringLiteral(" (") + osError.captured(1).trimmed();
            // capturedStart is -1 when the optional group took no part in the match.
            if (osError.capturedStart(2) >= 0)
                line += QStringLiteral(", errno ") + osError.captured(2);
            line += ')';
        }
        info.details << line;
    }
    if (!requestText.isEmpty())
        info.details << QStringLiteral("Запрос: ") + requestText;
    if (hasConfigured) {
        // Only scheme, host and port remain, so a user name or password written into the
        // configured address stays out of this line.
        const QString origin
            = configured.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                  .toString();
        info.details << QStringLiteral("Платформа в настройках: ")
                + (bench ? QStringLiteral("тестовый стенд") : QStringLiteral("прод")) + ' ' + origin;
    }

    info.title = QStringLiteral("Соединение с платформой не установлено");
    info.hint = bench
        ? QStringLiteral("Тестовый стенд не отвечает: он мог уснуть (крышка закрыта), быть выключен или вы в "
                         "другой сети. Как только стенд проснётся — нажмите «Повторить».")
        : QStringLiteral("Проверьте подключение к интернету и повторите.");
    // Makes refresh choose the network icon and show the raw text below the detail lines.
    info.network = true;
    return info;
}

// ---- ErrorNotice ------------------------------------------------------------

ErrorNotice::ErrorNotice(QWidget *parent) : QFrame(parent)
{
    // build has to come first: refresh writes to the widgets it creates without checking that they
    // exist.
    build();
    refresh();
}

ErrorNotice::ErrorNotice(const CaughtError &error, std::function<void()> onRetry, bool compact, QWidget *parent)
    : QFrame(parent), _error(error), _onRetry(std::move(onRetry)), _compact(compact)
{
    build();
    refresh();
}

void ErrorNotice::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    holdTextHeight();
}

void ErrorNotice::holdTextHeight()
{
    // Before the notice has a width there is no wrapping to measure.
    if (width() <= 0)
        return;
    const int needed = heightForWidth(width());
    // Pins the wrapped height as a minimum, so a surrounding layout cannot squeeze lines away.
    // Setting it can cause another resize, which leads back here; at an unchanged width the height
    // is then equal and the chain stops. A value of 0 or less means no height for width is known.
    if (needed > 0 && needed != minimumHeight())
        setMinimumHeight(needed);
}

void ErrorNotice::setError(const CaughtError &error)
{
    // `_expanded` is left alone, so details that are open stay open and show the new error.
    _error = error;
    refresh();
}

void ErrorNotice::setOnRetry(std::function<void()> onRetry)
{
    _onRetry = std::move(onRetry);
    refresh();
}

void ErrorNotice::setCompact(bool compact)
{
    _compact = compact;
    refresh();
}

QString ErrorNotice::copyText() const
{
    // Uses the `_info` of the last refresh, so the copied text matches what is on display.
    QStringList parts = _info.details;
    parts << _info.raw;
    return parts.join('\n');
}

void ErrorNotice::build()
{
    setObjectName("error.notice");
    // The height follows the wrapped text at the width given (height for
    // width through the layouts); a Maximum policy would cap it at a size
    // hint computed for another width and clip the lines.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _outer = new QHBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);

    _box = new QFrame(this);
    _box->setObjectName("errorBox");
    auto *column = new QVBoxLayout(_box);
    column->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    // No alignment on the row itself: an aligned layout keeps the height of
    // its size hint, computed for another width, and clips wrapped lines.
    _icon = new QLabel(_box);
    _icon->setAlignment(Qt::AlignTop);
    head->addWidget(_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    _title = new QLabel(_box);
    _title->setObjectName("error.title");
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _hint = new QLabel(_box);
    _hint->setObjectName("error.hint");
    _hint->setTextFormat(Qt::PlainText);
    _hint->setWordWrap(true);
    _hint->setFont(textFont(13));
    texts->addWidget(_title);
    texts->addWidget(_hint);
    texts->addStretch(1);
    head->addLayout(texts, 1);
    column->addLayout(head);

    _buttons = new QWidget(_box);
    auto *buttonRow = new QHBoxLayout(_buttons);
    // The left margin equals the 20 pixel icon of the compact form plus the 10 of spacing in the
    // head row, so there the buttons line up with the texts; the panel below uses the same indent.
    buttonRow->setContentsMargins(30, 6, 0, 0);
    buttonRow->setSpacing(8);
    _detailsButton = new QToolButton(_buttons);
    _detailsButton->setObjectName("error.details");
    _detailsButton->setText(QStringLiteral("Подробнее"));
    _detailsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _detailsButton->setAutoRaise(true);
    _detailsButton->setIconSize(QSize(18, 18));
    connect(_detailsButton, &QToolButton::clicked, this, [this] {
        _expanded = !_expanded;
        refresh();
    });
    _retry = new QPushButton(QStringLiteral("Повторить"), _buttons);
    _retry->setObjectName("error.retry");
    connect(_retry, &QPushButton::clicked, this, [this] {
        // The callback may replace this notice; keep it alive for the call.
        auto retry = _onRetry;
        // The local copy also covers a callback that calls setOnRetry, which would otherwise
        // destroy the function while it runs.
        if (retry)
            retry();
    });
    buttonRow->addWidget(_detailsButton, 0, Qt::AlignVCenter);
    buttonRow->addWidget(_retry, 0, Qt::AlignVCenter);
    buttonRow->addStretch(1);
    column->addWidget(_buttons);

    auto *panelIndent = new QHBoxLayout;
    panelIndent->setContentsMargins(30, 6, 0, 0);
    _panel = new QFrame(_box);
    _panel->setObjectName("errorDetails");
    auto *panel = new QVBoxLayout(_panel);
    panel->setContentsMargins(10, 10, 10, 10);
    panel->setSpacing(0);
    // Stays empty here; refresh adds labels as errors bring detail lines.
    _detailLines = new QVBoxLayout;
    _detailLines->setSpacing(4);
    panel->addLayout(_detailLines);
    _raw = new QLabel(_panel);
    _raw->setObjectName("error.raw");
    _raw->setTextFormat(Qt::PlainText);
    _raw->setWordWrap(true);
    _raw->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _raw->setFont(build::monoFont(11));
    _raw->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::grey())));
    panel->addSpacing(4);
    panel->addWidget(_raw);
    _copy = new QToolButton(_panel);
    _copy->setObjectName("error.copy");
    _copy->setText(QStringLiteral("Скопировать"));
    _copy->setFont(textFont(12));
    _copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _copy->setAutoRaise(true);
    _copy->setIconSize(QSize(14, 14));
    connect(_copy, &QToolButton::clicked, this, [this] { QApplication::clipboard()->setText(copyText()); });
    panel->addWidget(_copy, 0, Qt::AlignRight);
    panelIndent->addWidget(_panel);
    column->addLayout(panelIndent);
}

void ErrorNotice::refresh()
{
    _info = describeError(_error);
    const NolvaTokens tokens = NolvaTokens::of(palette());
    // The accent for icon, title and compact background; despite its name it is amber when the
    // platform is behind.
    const QColor red = _info.platformBehind ? NolvaTokens::amber() : NolvaTokens::red();
    // A network error counts its raw text as a detail because the panel shows it in a label of its
    // own.
    const bool hasDetails = !_info.details.isEmpty() || (_info.network && !_info.raw.isEmpty());
    // Asking again cannot help before the platform is updated.
    const bool retry = _onRetry && !_info.platformBehind;

    _outer->setContentsMargins(0, 0, 0, 0);
    // Empties the row because the two forms need different stretches. Deleting a layout item does
    // not delete its widget, so `_box` survives as a child of this frame and is added again.
    while (QLayoutItem *item = _outer->takeAt(0))
        delete item;
    if (_compact) {
        _outer->addWidget(_box);
        // Lifts the 560 limit that an earlier refresh in the wide form may have set.
        _box->setMaximumWidth(QWIDGETSIZE_MAX);
        _box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        _box->layout()->setContentsMargins(16, 8, 16, 8);
        // Selecting by object name keeps the tint from spreading to the labels inside the box.
        _box->setStyleSheet(
            QStringLiteral("QFrame#errorBox { background: %1; }").arg(NolvaTokens::css(alpha(red, 0.06))));
    } else {
        // Centred and at most 560 wide: the room beyond goes to both sides.
        _outer->addStretch(1);
        // The large factor gives the box nearly all the width until its maximum stops it. In a
        // 1000 wide notice it takes 560 and leaves 220 on each side; in a 400 wide one the sides
        // get almost nothing.
        _outer->addWidget(_box, 1000);
        _outer->addStretch(1);
        _box->setMaximumWidth(560);
        _box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        _box->layout()->setContentsMargins(24, 24, 24, 24);
        // Clears the tint left from a time in the compact form.
        _box->setStyleSheet(QString());
    }

    const int iconSize = _compact ? 20 : 28;
    const NolvaIcon icon = _info.platformBehind ? NolvaIcon::LightBulb
        : _info.network                         ? NolvaIcon::WifiOff
                                                : NolvaIcon::ErrorOutline;
    _icon->setPixmap(NolvaIcons::pixmap(icon, iconSize, red));
    _title->setText(_info.title);
    _title->setFont(textFont(_compact ? 14 : 16, QFont::DemiBold));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(red)));
    _hint->setText(_info.hint);
    _hint->setVisible(!_info.hint.isEmpty());

    _buttons->setVisible(hasDetails || retry);
    _detailsButton->setVisible(hasDetails);
    _detailsButton->setIcon(
        NolvaIcons::icon(_expanded ? NolvaIcon::ExpandLess : NolvaIcon::ExpandMore, 18, tokens.primary()));
    _retry->setVisible(retry);
    _retry->setFlat(_compact);
    _retry->setProperty("filled", !_compact);
    _retry->setStyleSheet(
        _compact ? QString()
                 : QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 16px; "
                                  "padding: 6px 16px; }")
                       .arg(NolvaTokens::css(tokens.primary())));

    // An error without details hides the panel but does not reset `_expanded`, so the next error
    // with details opens it again.
    const bool showPanel = _expanded && hasDetails;
    _panel->setVisible(showPanel);
    _panel->setStyleSheet(QStringLiteral("QFrame#errorDetails { background: %1; border-radius: 8px; }")
                              .arg(NolvaTokens::css(tokens.subtle())));
    // The detail lines are kept and refilled, so that a new error in open
    // details is laid out at once instead of by labels shown later.
    while (_detailLabels.size() < _info.details.size()) {
        // The set of labels only grows. After an error with four lines, one with two fills the
        // first two labels, and the loop below blanks and hides the rest.
        auto *label = new QLabel(_panel);
        label->setObjectName("error.detail");
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setFont(textFont(12));
        _detailLines->addWidget(label);
        _detailLabels << label;
    }
    for (int i = 0; i < _detailLabels.size(); ++i) {
        QLabel *label = _detailLabels.at(i);
        const bool used = i < _info.details.size();
        label->setText(used ? _info.details.at(i) : QString());
        label->setVisible(used);
    }
    _raw->setText(_info.raw);
    // For an ordinary error the raw text is already the title or among the details, so it is not
    // repeated here.
    _raw->setVisible(_info.network && !_info.raw.isEmpty());
    _copy->setIcon(NolvaIcons::icon(NolvaIcon::Copy, 14, tokens.primary()));
    // Comes last because new texts or fonts can change the needed height while the width, and so
    // resizeEvent, stays still.
    holdTextHeight();
}
