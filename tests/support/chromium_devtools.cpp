/*
 * Starts a headless Chromium in a process group and profile of its own, and talks to it in JSON
 * messages over one WebSocket. start() must succeed first: it finds the port, opens the socket and
 * attaches to a page, whose session id then goes with the page commands. The other methods are
 * built on call(), which numbers a message and spins the event loop until the reply with that
 * number is in the shared answer table.
 */
#include "support/chromium_devtools.h"

#include "support/spin.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

ChromiumDevtools::ChromiumDevtools()
{
    // Replies carry the id of their command and are kept for call() to collect; protocol events
    // have no id and are dropped.
    connect(&_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(QLatin1String("id")))
            _answers.insert(message.value(QLatin1String("id")).toInt(), message);
    });
}

// The negative pid signals the whole group, which reaches the browser's helper processes too. It
// works because start() made the browser a group leader with setsid().
ChromiumDevtools::~ChromiumDevtools()
{
    _socket.abort();
    if (_browser.state() != QProcess::NotRunning) {
        ::kill(-pid_t(_browser.processId()), SIGKILL);
        // Reaps the browser before the members go, so that it no longer uses the profile folder
        // when that is removed.
        _browser.waitForFinished(10000);
    }
}

QString ChromiumDevtools::program()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool ChromiumDevtools::start(QString *why)
{
    const QString chromium = program();
    if (chromium.isEmpty()) {
        *why = QStringLiteral("chromium is not installed (apt install chromium)");
        return false;
    }
    // Port 0 makes the browser choose a free port and write it into its profile folder, where it
    // is read below.
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("--user-data-dir=") + _profile.path(),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--no-default-browser-check"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-dev-shm-usage"),
                          QStringLiteral("--window-size=1200,800")};
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox"); // Chromium refuses root without it
    arguments << QStringLiteral("about:blank");
    // Runs in the child before the program starts; the destructor's group kill depends on it.
    _browser.setChildProcessModifier([] { ::setsid(); });
    _browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _browser.setStandardOutputFile(QProcess::nullDevice());
    _browser.start(chromium, arguments);
    if (!_browser.waitForStarted(10000)) {
        *why = QStringLiteral("chromium did not start: ") + _browser.errorString();
        return false;
    }
    QFile portFile(_profile.filePath(QStringLiteral("DevToolsActivePort")));
    QList<QByteArray> lines;
    const bool ready = spinUntil(
        [&] {
            // A browser that has exited ends the wait at once instead of using up the 30 seconds;
            // a file that is not there yet means another try.
            if (_browser.state() == QProcess::NotRunning || !portFile.open(QIODevice::ReadOnly))
                return _browser.state() == QProcess::NotRunning;
            lines = portFile.readAll().split('\n');
            portFile.close();
            // The file may be read half written, so the second line must have content as well.
            return lines.size() >= 2 && !lines.at(1).isEmpty();
        },
        30000);
    // The wait also succeeds when the browser died, hence the separate look at the lines.
    if (!ready || lines.size() < 2) {
        *why = QStringLiteral("chromium gave no DevTools port");
        return false;
    }
    _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:") + QString::fromLatin1(lines.at(0).trimmed())
                      + QString::fromLatin1(lines.at(1).trimmed())));
    if (!spinUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState; }, 10000)) {
        *why = QStringLiteral("the DevTools socket did not open");
        return false;
    }
    const QJsonObject target
        = call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}});
    const QString targetId = target.value(QLatin1String("targetId")).toString();
    // With flatten, page messages travel over this same socket and are told apart by their
    // sessionId.
    const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"),
                                      {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}});
    _session = attached.value(QLatin1String("sessionId")).toString();
    if (_session.isEmpty()) {
        *why = QStringLiteral("no page session: ") + QString::fromUtf8(QJsonDocument(attached).toJson());
        return false;
    }
    call(QStringLiteral("Page.enable"));
    call(QStringLiteral("Runtime.enable"));
    return true;
}

QJsonObject ChromiumDevtools::call(const QString &method, const QJsonObject &params, int timeoutMs)
{
    const int id = ++_nextId;
    QJsonObject message{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    // Target commands are addressed to the browser itself, so they go without the page's session.
    if (!_session.isEmpty() && !method.startsWith(QLatin1String("Target.")))
        message.insert(QStringLiteral("sessionId"), _session);
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    // A reply that comes after the timeout stays in the table under its own id and cannot be taken
    // for a later command's, since ids only grow.
    if (!spinUntil([this, id] { return _answers.contains(id); }, timeoutMs))
        return {{QStringLiteral("error"), QStringLiteral("no answer to ") + method}};
    const QJsonObject answer = _answers.take(id);
    if (answer.contains(QLatin1String("error")))
        return {{QStringLiteral("error"), answer.value(QLatin1String("error"))}};
    return answer.value(QLatin1String("result")).toObject();
}

void ChromiumDevtools::onEveryDocument(const QString &script)
{
    call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{QStringLiteral("source"), script}});
}

bool ChromiumDevtools::navigate(const QString &url, int timeoutMs)
{
    return navigateTo(url, url, timeoutMs);
}

bool ChromiumDevtools::navigateTo(const QString &url, const QString &landing, int timeoutMs)
{
    const QJsonObject result = call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, timeoutMs);
    if (result.contains(QLatin1String("error")))
        return false;
    // Packing the address in a JSON array and cutting off the brackets leaves a quoted, escaped
    // string that serves as a JavaScript literal.
    return waitFor(
        QStringLiteral("document.readyState === 'complete' && location.href === %1")
            .arg(
                QString::fromUtf8(QJsonDocument(QJsonArray{landing}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)),
        timeoutMs);
}

QJsonValue ChromiumDevtools::evaluate(const QString &expression, int timeoutMs)
{
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), expression},
                                     {QStringLiteral("returnByValue"), true},
                                     {QStringLiteral("awaitPromise"), true}},
                                    timeoutMs);
    // The protocol nests the value in a result object of its own. A failed call has none and gives
    // an undefined value.
    return result.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
}

bool ChromiumDevtools::waitFor(const QString &expression, int timeoutMs)
{
    // The double negation makes a real boolean, since toBool() is false for a string or number. An
    // evaluation that fails counts as false and is tried again until the time is up.
    return spinUntil([&] { return evaluate(QStringLiteral("!!(%1)").arg(expression), 5000).toBool(); }, timeoutMs);
}

QByteArray ChromiumDevtools::screenshot()
{
    const QJsonObject result
        = call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    // A failed capture has no data and gives an empty array.
    return QByteArray::fromBase64(result.value(QLatin1String("data")).toString().toLatin1());
}
