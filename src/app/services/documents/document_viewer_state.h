#pragma once
// The document viewer's state over its loading: the opener's rights and
// gate, the header's lines, the status actions offered for the loaded
// record and their run (one at a time, the busy mark). GUI thread only.
#include "services/documents/document_loads.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

struct DocumentViewerOpening
{
    QString projectId;
    QString documentId;
    QString section;
    std::optional<QJsonObject> gate; // the owner's stage-gate entry as it has it; read here only
    bool canApprove = false;
    bool canEdit = false;
    std::function<void()> onChanged; // after each change made through the viewer
};

struct DocumentViewerAction
{
    enum class Kind { Edit, Approve, ToSign, Sign, Hint };
    Kind kind = Kind::Edit;
    QString text;
    QString id; // the button's telemetry id; "" for the hint
    bool filled = false;
    bool operator==(const DocumentViewerAction &) const = default;
};

// The texts of a status action's question and its done message.
struct DocumentActionTexts
{
    QString question;
    QString explanation;
    QString confirm;
    QString done;
};

class DocumentViewerState : public QObject
{
    Q_OBJECT
public:
    explicit DocumentViewerState(DocumentViewerOpening opening, QObject *parent = nullptr);

    DocumentViewerLoad *load() const { return _load; }
    const DocumentViewerOpening &opening() const { return _opening; }
    bool busy() const { return _busy; }
    // The signing gate wants the document signed.
    bool wantsSign() const;
    // The edit right handed to the critic dialog.
    bool criticEdit() const;

    static QString statusLabel(const QString &status);
    // "черновик · v3"; "" before the first load.
    QString statusLine() const;
    // "для перехода на «…» документ подписывают"; "" without a gate.
    QString gateLine() const;
    QString title() const;
    QString content() const;

    // The actions offered for the loaded record, in order.
    QList<DocumentViewerAction> actions() const;
    static QList<DocumentViewerAction> actionsFor(const QJsonObject &document, const DocumentViewerOpening &opening);
    static DocumentActionTexts texts(DocumentViewerAction::Kind kind);

    // Runs a confirmed status action, busy until it ends: on success `done`
    // (the done message, the opener told), then the reload; "" on success,
    // else the error's text (nothing reloaded).
    QCoro::Task<QString> act(DocumentViewerAction::Kind kind, std::function<void()> done = {});

Q_SIGNALS:
    void changed();

private:
    DocumentViewerOpening _opening;
    DocumentViewerLoad *_load = nullptr;
    bool _busy = false;
};
