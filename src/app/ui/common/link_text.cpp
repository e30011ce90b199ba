/*
 * Turns message text into rich text with clickable links and decides which addresses a click may
 * open. setMessage() stores the text and rebuild() renders the segments that splitLinks() finds. A
 * click returns through linkActivated to openSafely(), which checks the address and passes it to
 * the replaceable opener or the desktop. That opener is one static shared by all labels.
 */
#include "ui/common/link_text.h"

#include "core/page_entries.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace {
LinkText::UrlOpener &opener()
{
    static LinkText::UrlOpener o;
    return o;
}

const QRegularExpression &linkRe()
{
    // Groups 1 and 2 are the label and address of a Markdown link, group 3 is a bare address. The
    // last character of group 3 may not be closing punctuation, so the full stop ending a sentence
    // stays outside the link.
    static const QRegularExpression re(
        QStringLiteral("\\[([^\\]\\n]+)\\]\\((https?://[^)\\s]+)\\)|(https?://[^\\s<>\"]+[^\\s<>\".,;:!?)»])"));
    return re;
}
} // namespace

LinkText::LinkText(const QString &text, const QFont &font, const QColor &linkColor, QWidget *parent)
    : QLabel(parent), _linkColor(linkColor)
{
    setObjectName("chat.link-text");
    setFont(font);
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    // With this off QLabel emits linkActivated instead of opening the address itself, which is
    // what routes clicks through openSafely().
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(this, &QLabel::linkActivated, this, [](const QString &url) { openSafely(QUrl(url)); });
    setMessage(text);
}

void LinkText::setMessage(const QString &text)
{
    _text = text;
    rebuild();
}

void LinkText::rebuild()
{
    QString html;
    const QString color = _linkColor.name(QColor::HexRgb);
    for (const LinkSegment &s : splitLinks(_text)) {
        // Escaping comes before the line breaks are put in; the other way round the <br> tags
        // would show as text.
        QString shown = s.text.toHtmlEscaped();
        shown.replace('\n', QStringLiteral("<br>"));
        // The address is percent-encoded and then HTML-escaped, so a quote in it cannot end the
        // href attribute.
        if (s.url.isEmpty())
            html += shown;
        else
            html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration: underline;\">%3</a>")
                        .arg(QString::fromUtf8(QUrl(s.url).toEncoded()).toHtmlEscaped(), color, shown);
    }
    setText(html.isEmpty() ? QString() : QStringLiteral("<span style=\"white-space: pre-wrap;\">%1</span>").arg(html));
}

QList<LinkSegment> LinkText::splitLinks(const QString &text)
{
    QList<LinkSegment> out;
    qsizetype last = 0;
    auto it = linkRe().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > last)
            out.append({text.mid(last, m.capturedStart() - last), QString()});
        // A group that took no part in the match starts at -1, which tells a bare address from a
        // Markdown link.
        if (m.capturedStart(1) >= 0)
            out.append({m.captured(1), m.captured(2)});
        else
            out.append({m.captured(3), m.captured(3)});
        last = m.capturedEnd();
    }
    if (last < text.size())
        out.append({text.mid(last), QString()});
    return out;
}

bool LinkText::isSafeUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"mailto")
        return url.path().contains('@');
    return false;
}

bool LinkText::openSafely(const QUrl &url)
{
    if (!isSafeUrl(url))
        return false;
    // The opener's command line is public: a viewer's page goes out as a
    // one-time entry, never with its token.
    const QString address = url.toString(QUrl::FullyEncoded);
    const QString entry = PageEntries::forOpening(address);
    QUrl target = url;
    // The second test catches an address that was already an entry and came back unchanged. Any
    // other unchanged address goes to the opener directly.
    if (entry != address || PageEntries::isEntry(address)) {
        // Not even the one-time entry goes on the command line: a file only
        // this user can read sends the browser on to it.
        const QString file = PageEntries::redirectFile(entry);
        // Without the file nothing is opened: falling back to the address would put the entry on
        // the command line.
        if (file.isEmpty())
            return false;
        target = QUrl::fromLocalFile(file);
    }
    if (opener())
        opener()(target);
    else
        QDesktopServices::openUrl(target);
    return true;
}

void LinkText::setUrlOpener(UrlOpener o)
{
    opener() = std::move(o);
}
