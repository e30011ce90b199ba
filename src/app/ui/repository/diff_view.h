#pragma once
// A unified diff line by line: the file headers left out, hunk headers in
// blue, added lines on a green and removed lines on a red tint; long lines
// scroll sideways, a cut diff ends with a note, a binary file is one line.
#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;

class DiffView : public QFrame
{
    Q_OBJECT
public:
    enum class Tint { None, Added, Removed };

    explicit DiffView(QWidget *parent = nullptr);
    void setDiff(const QString &patch, bool truncated, bool binary);

    // The lines shown of a patch (file headers dropped).
    static QStringList shownLines(const QString &patch);
    static Tint tintOf(const QString &line);
    QString shownText() const;

private:
    QPlainTextEdit *_lines = nullptr;
    QLabel *_binary = nullptr;
    QLabel *_truncated = nullptr;
};
