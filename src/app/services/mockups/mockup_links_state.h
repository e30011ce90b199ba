#pragma once
// The states of the two dialogs of one prototype version: its public links
// (list, create, revoke) and its history, with the texts their rows show.
// Answers that arrive after the dialog closed are dropped with the state.
// GUI thread only; changed() after every change.
#include "models/mockup.h"
#include "models/mockup_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class MockupLinksState : public QObject
{
    Q_OBJECT
public:
    MockupLinksState(Project project, Mockup version, QObject *parent = nullptr);

    const Mockup &version() const { return _version; }
    const QList<PrototypeLink> &links() const { return _links; }
    QList<PrototypeLink> activeLinks() const;
    int revokedCount() const;
    bool loading() const { return _loading; }
    bool busy() const { return _busy; }
    bool allowNotes() const { return _allowNotes; }
    void setAllowNotes(bool on);
    QString error() const { return _error; }

    QCoro::Task<void> load();
    // The new link's address; empty when it failed or none came back.
    QCoro::Task<QString> create();
    QCoro::Task<void> revoke(QString linkId);

    // "с заметками" or "только просмотр", the notes count and the author.
    static QString linkLine(const PrototypeLink &link);

Q_SIGNALS:
    void changed();

private:
    // Runs one change with the busy flag, then reloads; false when it failed.
    QCoro::Task<bool> run(std::function<QCoro::Task<QString>()> operation, QString *answer);

    Project _project;
    Mockup _version;
    QList<PrototypeLink> _links;
    bool _loading = true;
    bool _busy = false;
    bool _allowNotes = true;
    QString _error;
};

class MockupHistoryState : public QObject
{
    Q_OBJECT
public:
    MockupHistoryState(Project project, Mockup version, QObject *parent = nullptr);

    const std::optional<QList<PrototypeEvent>> &records() const { return _records; }
    QString error() const { return _error; }
    QCoro::Task<void> load();

    static QString title(const PrototypeEvent &record);
    static QString subtitle(const PrototypeEvent &record);
    // "dd.MM.yyyy HH:mm" in local time; the text unchanged when it is no ISO 8601 date.
    static QString when(const QString &text);
    // The Material icon of a record kind.
    static QString icon(const QString &kind);

Q_SIGNALS:
    void changed();

private:
    Project _project;
    Mockup _version;
    std::optional<QList<PrototypeEvent>> _records;
    QString _error;
};
