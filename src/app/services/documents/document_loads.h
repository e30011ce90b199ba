#pragma once
// What the document viewer and the materials wizard load before they draw,
// as states their dialogs own and render. Every load carries a number: an
// answer older than the one shown is dropped, so reloads, the highlight's
// restarts and the 3 s poll may finish in any order. GUI thread only.
#include "core/clock.h"
#include "models/document_records.h"
#include "services/critic/critic_records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace DocumentKinds {
// The main documents: those that carry the critic's chip.
bool isMain(const QString &type);
// Not an uploaded file other than Markdown, and no estimate.
bool isTextDocument(const QJsonObject &document);
// A text document whose status still takes edits ("draft",
// "pending_review", "rejected").
bool canEditText(const QJsonObject &document);
} // namespace DocumentKinds

class DocumentViewerLoad : public QObject
{
    Q_OBJECT
public:
    DocumentViewerLoad(QString projectId, QString documentId, bool canEdit, QString section, QObject *parent = nullptr);

    const std::optional<DocumentRecord> &document() const { return _doc; }
    int openContradictions() const { return _openContradictions; }
    const std::optional<CriticSummary> &critic() const { return _critic; }
    bool criticLoaded() const { return _criticLoaded; }
    std::optional<bool> criticCanEdit() const { return _criticCanEdit; }
    const QString &error() const { return _error; }
    bool highlight() const { return _highlight; }
    // "Загрузка…" and a progress circle: nothing loaded and no error.
    bool loading() const { return !_doc && _error.isEmpty(); }

    // Loads the document, its open contradictions (with an edit right) and,
    // for a main document, its critic summary; a failed document fetch keeps
    // what was shown and sets the error.
    QCoro::Task<void> load();

Q_SIGNALS:
    void changed();
    // A load with a section finished: the dialog scrolls to it.
    void scrollToSection();

private:
    QString _projectId;
    QString _documentId;
    bool _canEdit;
    QString _section;
    std::optional<DocumentRecord> _doc;
    int _openContradictions = 0;
    std::optional<CriticSummary> _critic;
    bool _criticLoaded = false;
    std::optional<bool> _criticCanEdit;
    QString _error;
    bool _highlight = false;
    ClockTimer _highlightTimer;
    quint64 _started = 0;
    quint64 _shown = 0;
};

// The contradictions of one document while its dialog is open: loaded at
// opening, again every 5 s while one is being fixed by AI and the user's
// own decision (the busy mark) is not running.
class ContradictionsLoad : public QObject
{
    Q_OBJECT
public:
    ContradictionsLoad(QString projectId, QString documentId, QObject *parent = nullptr);

    const std::optional<QList<Contradiction>> &items() const { return _items; }
    const QString &error() const { return _error; }
    const QString &busy() const { return _busy; }
    void setBusy(const QString &mark) { _busy = mark; }
    // The list an action answered with: shown as the newest load (a reload
    // still in flight is dropped).
    void show(const QList<QJsonObject> &items);
    void setError(const QString &error);
    bool refreshing() const { return _refresh.isActive(); }

    // Loads once and starts the 5 s refresh.
    void open();
    QCoro::Task<void> load();

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    QString _documentId;
    std::optional<QList<Contradiction>> _items;
    QString _error;
    QString _busy;
    ClockTimer _refresh;
    quint64 _started = 0;
    quint64 _shown = 0;
};

namespace json_order {
// The keys of the object under `key` of the text's top-level object, in the
// text's order; empty when the text is no object or holds no such object.
QStringList objectKeys(const QByteArray &text, const QString &key);
} // namespace json_order

class MaterialsLoad : public QObject
{
    Q_OBJECT
public:
    explicit MaterialsLoad(QString projectId, QObject *parent = nullptr);

    const std::optional<QJsonObject> &data() const { return _data; }
    const QString &error() const { return _error; }
    bool polling() const { return _poll.isActive(); }
    QList<QJsonObject> list(const QString &key) const;
    std::optional<QJsonObject> run() const;
    QString runState() const;

    // Loads the answer, then polls every 3 s while the service works.
    QCoro::Task<void> load();
    // A failed action of the wizard: shown until the next answer.
    void setError(const QString &text);
    // Every top-level key of an action's reply replaces the answer's and the
    // error clears; loads started before it are dropped.
    void merge(const QJsonObject &reply);
    // The dialog closed: the poll stops and answers still under way are dropped.
    void close();
    // The keys of the answer's object under `key` in the service's order
    // (a parsed object sorts them); empty before the first answer.
    QStringList keyOrder(const QString &key) const { return _orders.value(key); }

Q_SIGNALS:
    void changed();

private:
    void decidePoll();

    QString _projectId;
    bool _closed = false;
    std::optional<QJsonObject> _data;
    QHash<QString, QStringList> _orders;
    QString _error;
    ClockTimer _poll;
    quint64 _started = 0;
    quint64 _shown = 0;
};
