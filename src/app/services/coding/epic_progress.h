#pragma once
// An epic's progress file as the coding agent keeps it: the front matter of
// a Markdown file naming the epic's status and its tasks with theirs, and
// the phase of an epic that follows from that file and the service's record.
// The program only reads these files.
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct EpicProgress
{
    QString status;                       // empty: the file names none, is unreadable or missing
    QList<QPair<QString, QString>> tasks; // task id -> status, in order of first appearance

    int done() const;
    int total() const { return int(tasks.size()); }
    bool fromFile() const { return !status.isEmpty(); }
    QString taskStatus(const QString &id) const;

    // The front matter of a file's text; never fails.
    static EpicProgress parse(const QString &text);
    // The file at `relative` inside `folder`: the empty progress when either
    // is empty, the path leads out of the folder, the file is not a regular
    // file, or it cannot be read or decoded. Reads no further than the end
    // of the front matter.
    static EpicProgress read(const QString &folder, const QString &relative);

    bool operator==(const EpicProgress &) const = default;
};

enum class EpicPhase { notStarted, working, inProgress, readyForReview, reviewing, reworkNeeded };

QString epicPhaseName(EpicPhase phase);

// Of two statuses, the one further along: "todo" < "inprogress" < "done";
// other values rank below all of them, and a tie goes to the first.
QString furtherStatus(const QString &a, const QString &b);

// The phase from what is known of an epic (first rule that holds):
// reviewing, working, the review's rework (done for the review the chat
// reworks), all done or status "done", started, else not started.
EpicPhase epicPhase(bool allDone, bool hasChat, const std::optional<QJsonObject> &review, bool reviewing,
                    const QString &reworkMark, const QString &status, bool working);

// Reads the front matter line by line (lines without their line break).
class EpicProgressParser
{
public:
    // False once the front matter has ended (or never began): stop feeding.
    bool feed(const QString &line);
    EpicProgress result() const { return _progress; }

private:
    void setTask(const QString &id);
    bool _first = true;
    bool _ended = false;
    bool _tasksOpen = false;
    qsizetype _current = -1; // index into the tasks, -1 when none
    EpicProgress _progress;
};
