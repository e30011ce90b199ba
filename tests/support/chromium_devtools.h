#pragma once
// Debian's headless Chromium driven over its DevTools protocol, for tests
// that must see what a real browser does with a page: started with
// "--headless --remote-debugging-port=0 --user-data-dir=<temp>", its port
// read from "DevToolsActivePort", one page target attached over a
// QWebSocket. Every wait spins the event loop until an answer or a
// condition of the page holds. The browser's whole process group ends with
// the object.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>

#include <memory>

class ChromiumDevtools : public QObject
{
    Q_OBJECT
public:
    ChromiumDevtools();
    ~ChromiumDevtools() override;

    // The chromium program on the search path, "" when there is none.
    static QString program();

    // Starts the browser and attaches to a fresh page; false with `why` set
    // when it cannot.
    bool start(QString *why);

    // One protocol command on the page; the result, or an "error" object.
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int timeoutMs = 20000);
    // Runs a script in every document the page loads from now on, first.
    void onEveryDocument(const QString &script);
    // Loads the address and waits for the document to be complete.
    bool navigate(const QString &url, int timeoutMs = 20000);
    // Loads an address that redirects and waits for the document it ends
    // on, at `landing`, to be complete.
    bool navigateTo(const QString &url, const QString &landing, int timeoutMs = 20000);
    // The value of a JavaScript expression (promises awaited).
    QJsonValue evaluate(const QString &expression, int timeoutMs = 20000);
    // Waits until the expression is true in the page.
    bool waitFor(const QString &expression, int timeoutMs = 20000);
    // The page as a PNG.
    QByteArray screenshot();

private:
    QTemporaryDir _profile;
    QProcess _browser;
    QWebSocket _socket;
    QString _session;
    int _nextId = 0;
    QHash<int, QJsonObject> _answers;
};
