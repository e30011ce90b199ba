#pragma once
// Markdown from the service, the agents and other users: heading anchors
// removed, symbol commands turned into characters, mermaid fences drawn as
// diagrams and the rest rendered as rich text. Raw HTML is shown as text,
// images are never fetched, links open only web and mail addresses.
#include <QHash>
#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QWidget>

#include <memory>

struct MarkdownSegment
{
    bool mermaid = false;
    QString text;
    bool operator==(const MarkdownSegment &) const = default;
};

// One rendered stretch of Markdown; as tall as its text, never scrolling.
class MarkdownBlock : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MarkdownBlock(const QString &markdown, QWidget *parent = nullptr);
    QString markdown() const { return _markdown; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Images and other resources are not loaded (no remote fetches, no
    // local files shown unasked).
    QVariant loadResource(int type, const QUrl &name) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitHeight();
    bool laidOutAt(int viewportWidth) const;
    int estimate(int width) const;
    QString _markdown;
    mutable int _measuredWidth = -1;
    mutable int _measuredHeight = 0;
    mutable QHash<int, int> _heights;
    mutable std::unique_ptr<QTextDocument> _measure;
};

class MarkdownView : public QWidget
{
    Q_OBJECT
public:
    explicit MarkdownView(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }

    // The rendered pieces in order: MarkdownBlock and MermaidView widgets.
    QList<QWidget *> pieces() const;

    static QList<MarkdownSegment> split(const QString &text);
    // The text after anchor removal and symbol clean-up.
    static QString prepare(const QString &text);

private:
    void rebuild();

    QString _text;
    QList<QWidget *> _pieces;
};
