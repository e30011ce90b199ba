#pragma once
// The layout of a project's own data folder ".nolva" inside its bound folder,
// and the moves that bring older per-project data into it without loss.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

struct MoveStep
{
    QString kind; // "mockups", "chats", "designs", "store", "recordings", "docs-tmp", "previous:<name>"
    QString from;
    QString to;

    QString toString() const;
    bool operator==(const MoveStep &) const = default;
};

struct MoveReport
{
    int moved = 0;
    int copied = 0;
    int duplicates = 0;
    QStringList suffixed;
    QStringList errors;

    QString toString() const;
};

// A file-system failure of one move, with a Russian text.
class MoveError : public std::runtime_error
{
public:
    explicit MoveError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

struct MovePlanOptions
{
    QStringList designIds;
    QString previousFolder;
    QStringList protect;
    QString slug;
    QString workDir;
};

class ProjectLayout
{
public:
    static QString nolvaIn(const QString &folder);
    static QString inProject(const QString &folder, const QString &part);
    static QString legacyChats(const QString &support, const QString &projectId);
    static QString legacyMockups(const QString &support, const QString &name);
    static QString legacyDesigns(const QString &support);
    static QString legacyStore(const QString &support, const QString &projectId);

    // The moves still to do for a project bound to folder. Reads the disk only.
    static QList<MoveStep> plan(const QString &folder, const QString &projectId, const QString &support,
                                const MovePlanOptions &options = {});
    // Carries the steps out in order; a failed step is reported, never thrown.
    static MoveReport apply(const QList<MoveStep> &steps);
    // Merges one folder (or file) into another, counting into report. Throws
    // MoveError when a move fails.
    static void merge(const QString &from, const QString &to, MoveReport &report, bool combineIndex = false);

    // The local store's index text: JSON indented by one space per level.
    static QByteArray indexJson(const QJsonObject &index);
    // Writes the index atomically (a crash leaves the old or the new file).
    static bool writeIndex(const QString &file, const QJsonObject &index);
    // One plain path segment from an outside name: separators become "-",
    // "." and ".." get a leading "_".
    static QString safeName(const QString &name);
    // Same length and bytes; any read error means not the same.
    static bool sameContent(const QString &a, const QString &b);
};
