/*
 * Checks how a caught error is put into words and how the notice shows them. The first tests pass
 * texts, ApiErrors and exceptions to describeError and compare the ErrorInfo it returns: title,
 * hint, detail lines and flags. The later ones build real ErrorNotice widgets, find their parts by
 * object name and check the buttons, the height of wrapped text, the details panel and the
 * clipboard. The configured address reaches describeError as its second argument or, when that is
 * left out, through RequestPath, whose override is shared between the tests.
 */
#include "core/nolva_theme.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"
#include "ui/common/error_notice.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The two kinds of configured address. The bench brings benchHint; production brings prodHint, and
// so does an address that is empty or cannot be parsed.
const QString prod = "https://nolva.ru";
const QString bench = "http://192.168.1.20:8080";
const QString prodHint = "Проверьте подключение к интернету и повторите.";
const QString benchHint
    = "Тестовый стенд не отвечает: он мог уснуть (крышка закрыта), быть выключен или вы в другой сети. "
      "Как только стенд проснётся — нажмите «Повторить».";
const QString netTitle = "Соединение с платформой не установлено";

// Asks isVisibleTo rather than isVisible, so a button counts when nothing between it and the
// notice hides it, even if the notice itself was never shown. A name that is not found is skipped,
// so a button that is hidden and one that was never built give the same result.
QList<QWidget *> visibleButtons(ErrorNotice &n)
{
    QList<QWidget *> out;
    for (const char *name : {"error.details", "error.retry"})
        if (auto *w = n.findChild<QWidget *>(name); w && w->isVisibleTo(&n))
            out << w;
    return out;
}
// Every shown text of the notice gets the height its wrapped lines need and
// lies inside the notice.
QString clippedText(ErrorNotice &notice)
{
    for (QLabel *label : notice.findChildren<QLabel *>()) {
        // Hidden and empty labels take no part, and a label without word wrap has no line count
        // that depends on its width.
        if (!label->isVisibleTo(&notice) || label->text().isEmpty() || !label->wordWrap())
            continue;
        // The height is worked out for the width the label really has now, so a label laid out for
        // a wider line and then narrowed is caught.
        const int needed = label->heightForWidth(label->width());
        const QRect inNotice(label->mapTo(&notice, QPoint(0, 0)), label->size());
        // The first label at fault is described with its measurements. An empty result means that
        // all is well, so comparing with an empty string prints the description when a check
        // fails.
        if (label->height() < needed || !notice.rect().contains(inNotice))
            return QStringLiteral("%1 «%2»: %3 px of %4 at width %5, %6 in a notice of %7 px")
                .arg(label->objectName(), label->text().left(30), QString::number(label->height()),
                     QString::number(needed), QString::number(label->width()), QString::number(inNotice.bottom()),
                     QString::number(notice.height()));
    }
    return {};
}

// Long host names and an address without spaces are hard to wrap. longPlain has two lines instead:
// the first becomes the title and the whole text goes into the details.
const QString longNetwork = "ClientException: connection refused, address = bench-server.example.local, port = 8080, "
                            "uri=http://bench-server.example.local:8080/api/projects?include=everything";
const QString longPlain = "Сервер ответил ошибкой при сохранении проекта: слишком длинное описание, сократите его\n"
                          "Трассировка: модуль projects, функция save, строка 421, запрос 8f1c2a";

} // namespace

class TstErrorNotice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode points QStandardPaths at separate locations, away from the user's own settings and
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every data row, also when a check has failed and left the test early, so an
    // endpoint set by one test cannot change the hints expected by the next.
    void cleanup() { RequestPath::setEndpointOverride(std::nullopt); }

    void networkMarkers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("network");
        // The detail line that explains the cause. It is empty where the text shows a network
        // error but names no cause, as in "Connection failed".
        QTest::addColumn<QString>("reasonLine");
        QTest::newRow("socket exception") << "SocketException: boom" << true << "";
        QTest::newRow("client exception") << "ClientException: x" << true << "";
        QTest::newRow("connection failed") << "Connection failed" << true << "";
        QTest::newRow("refused") << "connection refused" << true
                                 << "Причина: по адресу никто не принимает соединения — платформа не запущена";
        QTest::newRow("host down") << "Host is down" << true << "Причина: компьютер с платформой выключен или спит";
        QTest::newRow("unreachable") << "Network is unreachable" << true
                                     << "Причина: нет маршрута до адреса — другая сеть или не поднят VPN";
        QTest::newRow("no route") << "No route to host" << true
                                  << "Причина: нет маршрута до адреса — другая сеть или не поднят VPN";
        QTest::newRow("lookup") << "Failed host lookup: 'x'" << true
                                << "Причина: имя сервера не найдено (DNS) — нет интернета или ошибка в адресе";
        QTest::newRow("handshake") << "HandshakeException: certificate verify failed" << true
                                   << "Причина: не удалось установить защищённое соединение (сертификат)";
        QTest::newRow("timeout exception")
            << "TimeoutException after 0:00:30" << true << "Причина: адрес не ответил вовремя";
        // It shares its last two words with "operation timed out" below, yet this text is a
        // network error and that one is not.
        QTest::newRow("timed out") << "connection timed out" << true << "Причина: адрес не ответил вовремя";
        QTest::newRow("reset") << "Connection reset by peer" << true << "Причина: соединение оборвалось";
        QTest::newRow("closed before header")
            << "Connection closed before full header was received" << true << "Причина: соединение оборвалось";
        // Reason keys alone do not make an error a network error.
        QTest::newRow("operation timed out alone") << "operation timed out" << false << "";
        QTest::newRow("certificate alone") << "certificate expired" << false << "";
        QTest::newRow("ordinary") << "Проект не найден" << false << "";
    }
    void networkMarkers()
    {
        QFETCH(QString, text);
        QFETCH(bool, network);
        QFETCH(QString, reasonLine);
        const ErrorInfo info = describeError(text, prod);
        QCOMPARE(info.network, network);
        if (network) {
            QCOMPARE(info.title, netTitle);
            QCOMPARE(info.hint, prodHint);
            // One check serves both cases: a given reason has to be among the details as a
            // complete line, and with an empty reasonLine the details must hold no blank line.
            QCOMPARE(info.details.contains(reasonLine), !reasonLine.isEmpty());
            // The configured platform closes the list, after the address and the reason.
            QCOMPARE(info.details.last(), "Платформа в настройках: прод https://nolva.ru");
        } else {
            // The text can be compared whole because every ordinary row has a single line;
            // otherErrors() covers longer ones.
            QCOMPARE(info.title, text);
            QVERIFY(info.hint.isEmpty());
        }
    }

    void networkDetails_data()
    {
        QTest::addColumn<QString>("text");
        // Sets connectionByType, which marks the error as a connection failure even when its text
        // holds none of the known markers.
        QTest::addColumn<bool>("byType");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("hint");
        // The address and port are read from the text itself and not from the settings. The
        // system's own wording and number follow the reason in brackets: "errno = 61" becomes
        // "errno 61".
        QTest::newRow("address port os error") << "SocketException: Connection refused (OS Error: Connection refused, "
                                                  "errno = 61), address = 10.0.0.5, port = 51234"
                                               << false << prod
                                               << QStringList{"Недоступен адрес 10.0.0.5, порт 51234",
                                                              "Причина: по адресу никто не принимает соединения — "
                                                              "платформа не запущена (Connection refused, errno 61)",
                                                              "Платформа в настройках: прод https://nolva.ru"}
                                               << prodHint;
        // Without "address =" in the text, the host and port come from the uri, which also gets a
        // line of its own. No reason line appears, since the text names no known cause.
        QTest::newRow("timeout by type, host from request")
            << "Превышено время ожидания, uri=https://api.example.org:8443/api/me" << true << prod
            << QStringList{"Недоступен адрес api.example.org, порт 8443", "Запрос: https://api.example.org:8443/api/me",
                           "Платформа в настройках: прод https://nolva.ru"}
            << prodHint;
        QTest::newRow("timeout by type, host from settings")
            << "нет ответа" << true << bench
            << QStringList{"Недоступен адрес 192.168.1.20, порт 8080",
                           "Платформа в настройках: тестовый стенд http://192.168.1.20:8080"}
            << benchHint;
        // A system error that matches no known cause is given in its own words, which is why
        // "Weird thing" appears twice. With nothing configured there are no address lines.
        QTest::newRow("unknown os error") << "SocketException: OS Error: Weird thing, errno = 5" << false << ""
                                          << QStringList{"Причина: Weird thing (Weird thing, errno 5)"} << prodHint;
        // The text has both an address and a uri, and each gives its line. The reason has no
        // brackets because there is no "OS Error" part, and the configured address loses its
        // trailing slash in the last line.
        QTest::newRow("service client failure")
            << "Платформа недоступна: connection refused, address = 127.0.0.1, port = 9, uri=http://127.0.0.1:9/api/me"
            << true << "http://127.0.0.1:9/"
            << QStringList{"Недоступен адрес 127.0.0.1, порт 9",
                           "Причина: по адресу никто не принимает соединения — платформа не запущена",
                           "Запрос: http://127.0.0.1:9/api/me",
                           "Платформа в настройках: тестовый стенд http://127.0.0.1:9"}
            << benchHint;
        // An address that cannot be parsed is left out of the details without spoiling the rest:
        // the reason is still found, and the hint is the production one.
        QTest::newRow("unparsable configured address") << "connection reset" << false << "ht tp://::bad"
                                                       << QStringList{"Причина: соединение оборвалось"} << prodHint;
    }
    void networkDetails()
    {
        QFETCH(QString, text);
        QFETCH(bool, byType);
        QFETCH(QString, configured);
        QFETCH(QStringList, details);
        QFETCH(QString, hint);
        CaughtError error(text);
        // The flag is set directly, so the rows test what describeError makes of it apart from how
        // an exception is caught.
        error.connectionByType = byType;
        const ErrorInfo info = describeError(error, configured);
        QVERIFY(info.network);
        QCOMPARE(info.details, details);
        QCOMPARE(info.hint, hint);
        // The raw text stays whole apart from the spaces around it, though its parts have been
        // picked out for the details.
        QCOMPARE(info.raw, text.trimmed());
    }

    void otherErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("api one line") << "api"
                                      << "Нет доступа к проекту" << QStringList{};
        // With no message to show, the title falls back to a general one and the details give the
        // HTTP code. The row above has a message, and its code 403 is not shown.
        QTest::newRow("api empty message") << "api-empty"
                                           << "Не получилось" << QStringList{"HTTP 500"};
        // The title takes the first line only; the details repeat the full text, the first line
        // included.
        QTest::newRow("two lines") << "text"
                                   << "Первая строка" << QStringList{"Первая строка\nвторая"};
        QTest::newRow("empty") << "empty"
                               << "Не получилось" << QStringList{};
        // The text is trimmed before its lines are counted, so the newline at its end does not
        // produce a detail entry.
        QTest::newRow("padded") << "padded"
                                << "ошибка" << QStringList{};
    }
    void otherErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QStringList, details);
        // The "empty" kind has no branch below: it tests the error as it is constructed by
        // default, which still has to get a title.
        CaughtError error;
        if (kind == "api")
            error = CaughtError(ApiError(403, "Нет доступа к проекту"));
        else if (kind == "api-empty")
            error = CaughtError(ApiError(500, ""));
        else if (kind == "text")
            error = CaughtError(QString("Первая строка\nвторая"));
        else if (kind == "padded")
            error = CaughtError(QString("  ошибка \n"));
        const ErrorInfo info = describeError(error, prod);
        QVERIFY(!info.network);
        QCOMPARE(info.title, title);
        QVERIFY(info.hint.isEmpty());
        QCOMPARE(info.details, details);
    }

    void exceptionsAreRead()
    {
        // The message holds no network marker, so the result has to come from the ApiError itself:
        // its kind must survive the trip through exception_ptr.
        const auto api = CaughtError::fromException(std::make_exception_ptr(ApiError::connection("что-то")));
        QVERIFY(describeError(api, prod).network);
        // An exception of a standard type gives its what() text as the title. The bytes are UTF-8,
        // so the Cyrillic has to be decoded as such.
        const auto plain = CaughtError::fromException(std::make_exception_ptr(std::runtime_error("сломалось")));
        QCOMPARE(describeError(plain, prod).title, QString("сломалось"));
    }

    void configuredAddressComesFromTheService()
    {
        // describeError is called here without an address and has to take the one RequestPath
        // holds. Nothing in the error text points to the bench, so the bench hint can only come
        // from there.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{bench, "t", "d"});
        const ErrorInfo info = describeError(CaughtError("connection refused"));
        QCOMPARE(info.hint, benchHint);
        RequestPath::setEndpointOverride(std::nullopt);
        // Nothing configured: no address lines, production hint.
        const ErrorInfo none = describeError(CaughtError("connection refused"));
        QCOMPARE(none.hint, prodHint);
        QVERIFY(!none.details.join('\n').contains("Платформа в настройках"));
    }

    void buttonsFollowErrorAndRetry()
    {
        // One-line ApiError without retry: no button row.
        ErrorNotice plain(CaughtError(ApiError(404, "Не найдено")), {}, false);
        QCOMPARE(visibleButtons(plain).size(), 0);
        // The hint label is built for an error without a hint too, and is only hidden.
        QVERIFY(!plain.findChild<QWidget *>("error.hint")->isVisibleTo(&plain));

        int retried = 0;
        // Two lines of text bring the details button and the callback brings the retry button; the
        // compact form makes the latter flat.
        ErrorNotice compact(
            CaughtError("Первая\nвторая"), [&retried] { ++retried; }, true);
        auto *retry = compact.findChild<QPushButton *>("error.retry");
        QVERIFY(retry->isVisibleTo(&compact));
        QVERIFY(retry->isFlat());
        QVERIFY(compact.findChild<QWidget *>("error.details")->isVisibleTo(&compact));
        // click() runs the callback before it returns, so the count can be compared at once, with
        // no event loop and no window shown.
        retry->click();
        QCOMPARE(retried, 1);

        // The same button on a full page is not flat, so the look depends on the last argument
        // alone.
        ErrorNotice page(
            CaughtError("x"), [] {}, false);
        QVERIFY(!page.findChild<QPushButton *>("error.retry")->isFlat());
    }

    // A service too old for the operation is one notice, however the screen
    // caught the failure: the error itself, its exception, or only its text.
    void platformBehindIsOneNotice_data()
    {
        // How the failure reaches the notice: 0 is the error itself, 1 its exception, 2 nothing
        // but its text.
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("compact");
        QTest::newRow("error, page") << 0 << false;
        QTest::newRow("exception, compact") << 1 << true;
        QTest::newRow("text only, page") << 2 << false;
        QTest::newRow("text only, compact") << 2 << true;
    }
    void platformBehindIsOneNotice()
    {
        QFETCH(int, source);
        QFETCH(bool, compact);
        const ApiError behind(404, ApiError::platformBehindMessage(), "PLATFORM_BEHIND");
        CaughtError error;
        // With source 2 neither the 404 nor the "PLATFORM_BEHIND" code reaches describeError, so
        // the message text alone has to be recognised.
        if (source == 0)
            error = CaughtError(behind);
        else if (source == 1)
            error = CaughtError::fromException(std::make_exception_ptr(behind));
        else
            error = CaughtError(behind.text());
        const ErrorInfo info = describeError(error, prod);
        QVERIFY(info.platformBehind);
        QVERIFY(!info.network);
        QCOMPARE(info.title, QStringLiteral("Платформа ещё не обновлена"));
        QVERIFY(info.hint.contains(QStringLiteral("данные проекта не затронуты")));
        QVERIFY(info.details.isEmpty());
        int retried = 0;
        // A retry callback is given, so the missing button checked below is the notice's own
        // decision and not the lack of something to call.
        ErrorNotice notice(
            error, [&retried] { ++retried; }, compact);
        // info was made with the production address and the notice was given none. They can still
        // be equal because this kind of error has no detail lines to name an address.
        QCOMPARE(notice.info(), info);
        // Asking again cannot help: no retry, no details.
        QCOMPARE(visibleButtons(notice).size(), 0);
        QCOMPARE(notice.findChild<QLabel *>("error.title")->text(), info.title);
        // The colour is looked for in the label's own style sheet, so a title that merely inherits
        // it from a parent would not pass.
        QVERIFY(
            notice.findChild<QLabel *>("error.title")->styleSheet().contains(NolvaTokens::css(NolvaTokens::amber())));
        // Another 404 stays an ordinary error.
        QVERIFY(!describeError(CaughtError(ApiError(404, "Не найдено")), prod).platformBehind);
    }

    void sizesToItsWrappedText_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("height");
        // Three widths, two forms and two states of the details make twelve rows. Their 1400 px
        // leave plenty of room, so a cut line there means a wrongly computed height and not a lack
        // of space.
        for (const int width : {320, 480, 900})
            for (const bool compact : {true, false})
                for (const bool open : {false, true})
                    QTest::addRow("%d px, %s, details %s", width, compact ? "compact" : "page",
                                  open ? "open" : "closed")
                        << width << compact << open << 1400;
        // A page too short for the notice: the notice keeps its lines.
        QTest::addRow("crowded page") << 320 << false << true << 200;
    }
    // On first display, with the details open, and when a new error arrives
    // into open details, every line gets its height.
    void sizesToItsWrappedText()
    {
        QFETCH(int, width);
        QFETCH(bool, compact);
        QFETCH(bool, open);
        QFETCH(int, height);
        RequestPath::setEndpointOverride(RequestPath::Endpoint{bench, "t", "d"});
        QWidget window;
        window.resize(width, height);
        // The page of a fixed size the notice sits on, as inside a panel.
        auto *page = new QWidget(&window);
        // The window has no layout, so the page keeps exactly this size, 320 x 200 in the crowded
        // row, whatever height the notice asks for.
        page->setGeometry(0, 0, width, height);
        auto *column = new QVBoxLayout(page);
        auto *notice = new ErrorNotice(
            CaughtError(longNetwork), [] {}, compact);
        column->addWidget(notice);
        // The stretch takes the spare height. Without it the notice could be pulled to the full
        // page, and a height that it computed too small would go unnoticed.
        column->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Layout requests are handled in the event loop, so the check is repeated until the sizes
        // settle; if they never do, the label at fault is printed.
        QTRY_COMPARE(clippedText(*notice), QString());
        if (open) {
            // The panel stays open for the two errors set below, so their detail lines are
            // measured as well.
            notice->findChild<QToolButton *>("error.details")->click();
            QTRY_COMPARE(clippedText(*notice), QString());
        }
        // This one is not a network error, so the hint disappears and the title becomes a long
        // first line: the labels have to be measured again and not keep their old heights.
        notice->setError(CaughtError(longPlain));
        QTRY_COMPARE(clippedText(*notice), QString());
        // Back to a network error: the hint returns, and the system's wording in brackets makes
        // the reason line longer than it was on first display.
        notice->setError(CaughtError(longNetwork + ", OS Error: Connection refused, errno = 111"));
        QTRY_COMPARE(clippedText(*notice), QString());
    }

    void detailsToggleAndCopy()
    {
        ErrorNotice notice(CaughtError("Первая\nвторая"), {}, false);
        // Two names that are easy to mix up: "error.details" is the button that toggles,
        // "errorDetails" the panel it opens.
        auto *details = notice.findChild<QToolButton *>("error.details");
        auto *panel = notice.findChild<QWidget *>("errorDetails");
        QVERIFY(!panel->isVisibleTo(&notice));
        details->click();
        QVERIFY(notice.expanded());
        QVERIFY(panel->isVisibleTo(&notice));
        notice.findChild<QToolButton *>("error.copy")->click();
        // The detail line and the raw text: the same text twice.
        QCOMPARE(QApplication::clipboard()->text(), QString("Первая\nвторая\nПервая\nвторая"));

        // A new error in the same place keeps the panel open.
        notice.setError(CaughtError("connection refused, address = 1.2.3.4"));
        // details and panel were looked up before setError and are used after it, so a new error
        // has to update these widgets in place and not replace them.
        QVERIFY(notice.expanded());
        QVERIFY(panel->isVisibleTo(&notice));
        auto *raw = notice.findChild<QLabel *>("error.raw");
        QVERIFY(raw->isVisibleTo(&notice));
        // The open panel has to show the new text; staying open with the previous error's raw text
        // would mislead the reader.
        QCOMPARE(raw->text(), QString("connection refused, address = 1.2.3.4"));
        // The second click closes the panel, which shows that setError left the button and the
        // panel in step.
        details->click();
        QVERIFY(!panel->isVisibleTo(&notice));
    }
};

// With QtWidgets in use this macro creates a QApplication, which the notices and the clipboard
// need.
QTEST_MAIN(TstErrorNotice)
#include "tst_error_notice.moc"
