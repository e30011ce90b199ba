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
    ContradictionsState(QString projectId, QJsonObject document, QObject *parent = nullptr);

    ContradictionsLoad *load() const { return _load; }
    const QString &projectId() const { return _projectId; }
    const QString &documentId() const { return _documentId; }
    // "label", else "title".
    QString documentLabel() const;
    bool changed() const { return _changed; }
    void markChanged();

    // Some contradiction is being fixed by AI now.
    bool fixing() const;
    // "open" and "answered" ones.
    int toFix() const;
    // Listed, not empty, every one "resolved".
    bool allResolved() const;
    // The card shows a progress bar instead of its buttons.
    bool cardBusy(const QJsonObject &item) const;

    static QString stateLabel(const QString &state);
    static QColor stateColor(const QString &state);

    // One decision: "fix" through the document AI, else "accept", "ask",
    // "reopen" with the note and text the service takes.
    QCoro::Task<void> decide(QString id, QString action, QString note = {}, QString text = {});
    QCoro::Task<void> fixAll();

    // The document read again for a fix by hand: none when it cannot be
    // edited here (the reason goes to the error) or the read failed.
    QCoro::Task<std::optional<QJsonObject>> documentToEdit();

Q_SIGNALS:
    void stateChanged();

private:
    QString _projectId;
    QJsonObject _document;
    QString _documentId;
    ContradictionsLoad *_load = nullptr;
    bool _changed = false;
};
