#pragma once
// The state of the "Python и Docker" block of the settings: the two stored
// tool paths, the search that finds and checks both programs, the file
// dialog that picks one, and the status line under each field. One object
// per shown block (the statuses go with it); the stored paths outlive it.
// Searching and picking exclude each other. Emits changed() when the marks
// or a status change, and filled() when a search or a dialog puts a path
// into a field. GUI thread only.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

class ToolPaths : public QObject
{
    Q_OBJECT
public:
    enum class Tool { Python, Docker };
    Q_ENUM(Tool)

    struct State
    {
        bool searching = false;
        bool picking = false;
        QString pythonStatus;
        QString dockerStatus;
        bool busy() const { return searching || picking; }
        bool operator==(const State &) const = default;
    };

    // The program names asked of the search and the fields' hints.
    static QString programName(Tool tool);
    static QString hint(Tool tool);
    // The stored path of a tool.
    static QString stored(Tool tool);

    explicit ToolPaths(QObject *parent = nullptr);

    // The program search: a full path, or the name when nothing is found.
    // The agents' search with the stored paths left out unless replaced.
    using Search = std::function<QCoro::Task<QString>(QString name)>;
    void setSearch(Search search) { _search = std::move(search); }

    const State &state() const { return _state; }
    QString status(Tool tool) const;

    // "Найти и проверить": the search with the stored paths left out, the
    // found programs stored, then both checks. Nothing while busy.
    QCoro::Task<void> findAndCheck();
    // An edit of a field: clears its status and stores the text; a refused
    // write shows its status only while the field still holds that text.
    QCoro::Task<void> savePath(Tool tool, QString text);
    // "Выбрать": one file from the system dialog, put into the field and
    // stored. Nothing while busy; the dialog's own failure is rethrown.
    QCoro::Task<void> pick(Tool tool);

    // The Python status of a stored program: its version line, or why not.
    static QCoro::Task<QString> pythonCheck(QString path);
    // The Docker status of a probe's state and detail.
    static QString dockerStatusFor(const QString &state, const QString &detail);

Q_SIGNALS:
    void changed();
    // A search or a dialog put `path` into the field of `tool`.
    void filled(ToolPaths::Tool tool, const QString &path);

private:
    QCoro::Task<void> store(Tool tool, QString path);
    void setStatus(Tool tool, const QString &text);
    void setState(State next);

    Search _search;
    State _state;
    // The text each field holds: the last edit or the last path put in.
    QString _field[2];
};
