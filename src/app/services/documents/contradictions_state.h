#pragma once
// The contradictions dialog's state over its loading: the cards' labels and
// colours, what is still to decide, the user's decisions and fixes (one at
// a time per card, "all" for the fix of all), and whether anything changed
// (reported however the dialog closes). GUI thread only.
#include "services/documents/document_loads.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class ContradictionsState : public QObject
{
    Q_OBJECT
public:
    ContradictionsState(QString projectId, QString documentId, QString label, QObject *parent = nullptr);

    // The label of a list entry's document: its "label", else its
    // "title", else the title given.
    static QString labelOf(const QJsonObject &entry, const QString &title);

    ContradictionsLoad *load() const { return _load; }
    const QString &projectId() const { return _projectId; }
    const QString &documentId() const { return _documentId; }
    const QString &documentLabel() const { return _label; }
    bool changed() const { return _changed; }
    void markChanged();

    // Some contradiction is being fixed by AI now.
    bool fixing() const;
    // "open" and "answered" ones.
    int toFix() const;
    // Listed, not empty, every one "resolved".
    bool allResolved() const;
    // The card shows a progress bar instead of its buttons.
    bool cardBusy(const Contradiction &item) const;

    static QString stateLabel(const QString &state);
    static QColor stateColor(const QString &state);

    // One decision: "fix" through the document AI, else "accept", "ask",
    // "reopen" with the note and text the service takes.
    QCoro::Task<void> decide(QString id, QString action, QString note = {}, QString text = {});
    QCoro::Task<void> fixAll();

    // The document read again for a fix by hand, handed whole to the
    // editor: none when it cannot be edited here (the reason goes to the
    // error) or the read failed.
    QCoro::Task<std::optional<QJsonObject>> documentToEdit();

Q_SIGNALS:
    void stateChanged();

private:
    QString _projectId;
    QString _documentId;
    QString _label;
    ContradictionsLoad *_load = nullptr;
    bool _changed = false;
};
