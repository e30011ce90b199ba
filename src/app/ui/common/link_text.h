#pragma once
// Plain text (a chat message) with Markdown-style links and bare web
// addresses made clickable; links open in the system's default application.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

struct LinkSegment
{
    QString text;
    QString url; // empty for plain text
    bool operator==(const LinkSegment &) const = default;
};

class LinkText : public QLabel
{
    Q_OBJECT
public:
    LinkText(const QString &text, const QFont &font, const QColor &linkColor, QWidget *parent = nullptr);

    void setMessage(const QString &text);
    QString message() const { return _text; }

    static QList<LinkSegment> splitLinks(const QString &text);

    // Only web and mail addresses may leave the application: http and https
    // with a host, mailto with an address. Everything else (file:, custom
    // schemes, javascript:) is refused.
    static bool isSafeUrl(const QUrl &url);
    // Opens a safe address with the system's default handler; returns false
    // (and opens nothing) for any other address. A loopback viewer's page
    // opens through a fresh one-time entry (PageEntries).
    static bool openSafely(const QUrl &url);

    // Replaces how addresses are opened (tests); an empty function restores
    // the system's default handler.
    using UrlOpener = std::function<void(const QUrl &)>;
    static void setUrlOpener(UrlOpener opener);

private:
    void rebuild();

    QString _text;
    QColor _linkColor;
};
