/*
 * Turns the loaded record and the opener's rights into the viewer's header lines and status
 * buttons, and runs a chosen action against the service. The loader, a child made in the
 * constructor, holds the record, and its changed signal is passed on, so one connection to this
 * object covers loads and the busy mark. act() sends one request; after a success it calls the
 * caller back and loads again, so that the buttons can follow the new status. A failed request
 * comes back as text and starts no reload.
 */
#include "services/documents/document_viewer_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"

#include <QHash>

namespace {

QString textOf(const QJsonObject &object, const char *key)
{
    return json_read::text(object.value(QLatin1String(key)));
}

// A free function over the opening, because the static actionsFor() has no object to ask. No gate,
// or a gate with another status, gives false.
bool wantsSignOf(const DocumentViewerOpening &opening)
{
    return opening.gate && textOf(*opening.gate, "status") == QLatin1String("signed");
}

} // namespace

DocumentViewerState::DocumentViewerState(DocumentViewerOpening opening, QObject *parent)
    : QObject(parent), _opening(std::move(opening))
{
    // Reads the member, since the argument has been moved from by now.
    _load = new DocumentViewerLoad(_opening.projectId, _opening.documentId, _opening.canEdit, _opening.section, this);
    connect(_load, &DocumentViewerLoad::changed, this, &DocumentViewerState::changed);
}

bool DocumentViewerState::wantsSign() const
{
    return wantsSignOf(_opening);
}

// Once the load has an answer it wins, even when it is false; until then the opener's edit right
// stands in.
bool DocumentViewerState::criticEdit() const
{
    return _load->criticCanEdit().value_or(_opening.canEdit);
}

QString DocumentViewerState::statusLabel(const QString &status)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("draft"), QStringLiteral("черновик")},
        {QStringLiteral("pending_review"), QStringLiteral("на проверке")},
        {QStringLiteral("approved"), QStringLiteral("утверждён")},
        {QStringLiteral("pending_signature"), QStringLiteral("на подписи")},
        {QStringLiteral("signed"), QStringLiteral("подписан")},
        {QStringLiteral("rejected"), QStringLiteral("отклонён")},
    };
    // A status missing from the table is shown as it came.
    return labels.value(status, status);
}

QString DocumentViewerState::statusLine() const
{
    const auto &doc = _load->document();
    if (!doc)
        return {};
    return QStringLiteral("%1 · v%2").arg(statusLabel(doc->status), doc->version);
}

QString DocumentViewerState::gateLine() const
{
    if (!_opening.gate)
        return {};
    // Both values go in through one arg() call, so a "%2" inside the stage name is left as it is.
    return QStringLiteral("для перехода на «%1» документ %2")
        .arg(textOf(*_opening.gate, "stage_name"),
             wantsSign() ? QStringLiteral("подписывают") : QStringLiteral("утверждает команда"));
}

QString DocumentViewerState::title() const
{
    const auto &doc = _load->document();
    // The placeholder also stays when the first load fails, as there is still no document then.
    return doc ? doc->title : QStringLiteral("Загрузка…");
}

QString DocumentViewerState::content() const
{
    const auto &doc = _load->document();
    return doc ? doc->contentMd : QString();
}

QList<DocumentViewerAction> DocumentViewerState::actions() const
{
    const auto &doc = _load->document();
    return doc ? actionsFor(doc->asReceived, _opening) : QList<DocumentViewerAction>();
}

// Example: a "draft" text document, both rights and a gate that wants "signed" give Edit, an
// unfilled Approve and a filled ToSign. Without that gate the list is Edit and a filled Approve.
QList<DocumentViewerAction> DocumentViewerState::actionsFor(const QJsonObject &document,
                                                            const DocumentViewerOpening &opening)
{
    using Kind = DocumentViewerAction::Kind;
    QList<DocumentViewerAction> actions;
    const QString status = textOf(document, "status");
    // An estimate or a signed document gets no buttons, whatever the rights.
    if (textOf(document, "type") == QLatin1String("estimate") || status == QLatin1String("signed"))
        return actions;
    const bool sign = wantsSignOf(opening);
    if (opening.canEdit && DocumentKinds::canEditText(document))
        actions << DocumentViewerAction{Kind::Edit, QStringLiteral("Править"), QStringLiteral("document.edit"), false};
    const bool review = status == QLatin1String("draft") || status == QLatin1String("pending_review");
    if (opening.canApprove && review)
        actions << DocumentViewerAction{Kind::Approve, QStringLiteral("✓ Утвердить"),
                                        QStringLiteral("document.approve"), !sign};
    // Needs the edit right, not the approval right, and also takes an approved document, which
    // Approve no longer covers.
    if (opening.canEdit && sign && (review || status == QLatin1String("approved")))
        actions << DocumentViewerAction{Kind::ToSign, QStringLiteral("✍ На подпись"),
                                        QStringLiteral("document.to-sign"), true};
    // Neither of the opener's rights is asked here; the record's "signing" object decides. An
    // approved document under a signing gate can show ToSign and Sign together.
    if (status == QLatin1String("pending_signature") || (status == QLatin1String("approved") && sign)) {
        const QJsonObject signing = json_read::object(document.value(QLatin1String("signing")));
        const QJsonValue canSign = signing.value(QLatin1String("can_sign"));
        // Only an explicit false withholds the button. A missing or non-boolean "can_sign" still
        // offers it, and a refusal without a hint adds nothing.
        if (canSign.isBool() && !canSign.toBool()) {
            const QString hint = textOf(signing, "hint");
            if (!hint.isEmpty())
                actions << DocumentViewerAction{Kind::Hint, hint, QString(), false};
        } else {
            const bool forCustomer = textOf(signing, "signer") == QLatin1String("ba");
            actions << DocumentViewerAction{
                Kind::Sign, forCustomer ? QStringLiteral("Подписать за заказчика") : QStringLiteral("Подписать"),
                QStringLiteral("document.sign"), !forCustomer};
        }
    }
    return actions;
}

DocumentActionTexts DocumentViewerState::texts(DocumentViewerAction::Kind kind)
{
    switch (kind) {
    case DocumentViewerAction::Kind::Approve:
        return {QStringLiteral("Утвердить документ?"),
                QStringLiteral(
                    "Команда согласна с содержанием: на документ можно опираться дальше. Утверждает бизнес-аналитик."),
                QStringLiteral("Утвердить"), QStringLiteral("Документ утверждён")};
    case DocumentViewerAction::Kind::ToSign:
        return {QStringLiteral("Отправить на подпись?"),
                QStringLiteral("Документ уйдёт на подпись — участники получат уведомление."),
                QStringLiteral("На подпись"), QStringLiteral("Документ отправлен на подпись")};
    case DocumentViewerAction::Kind::Sign:
        return {QStringLiteral("Подписать документ?"),
                QStringLiteral("Подписанный документ больше не правится: изменения пойдут новой редакцией."),
                QStringLiteral("Подписать"), QStringLiteral("Документ подписан")};
    // Edit and Hint ask no question, so their texts are empty.
    default:
        return {};
    }
}

// Meant for Approve, ToSign and Sign: a kind that is neither Sign nor Approve is sent as
// "pending_signature", so Edit and Hint must not come here.
QCoro::Task<QString> DocumentViewerState::act(DocumentViewerAction::Kind kind, std::function<void()> done)
{
    const CoGuard guard(this);
    _busy = true;
    // Shows the busy mark before the request goes out.
    Q_EMIT changed();
    QString error;
    try {
        if (kind == DocumentViewerAction::Kind::Sign) {
            auto call = NolvaApi::signDocument(_opening.projectId, _opening.documentId);
            (void)co_await guard(call);
        } else {
            auto call = NolvaApi::setDocStatus(_opening.projectId, _opening.documentId,
                                               kind == DocumentViewerAction::Kind::Approve
                                                   ? QStringLiteral("approved")
                                                   : QStringLiteral("pending_signature"));
            (void)co_await guard(call);
        }
        guard.check();
    } catch (const ContextGone &) {
        // Passed on untouched, or the handler below would turn it into an error text.
        throw;
    } catch (...) {
        error = errorText(std::current_exception());
        guard.check();
    }
    // The callback runs before the reload, so the done message does not wait for it. The busy mark
    // stays set through both, while the old record is still the one shown.
    if (error.isEmpty()) {
        if (done)
            done();
        auto reloading = _load->load();
        co_await guard(reloading);
    }
    _busy = false;
    Q_EMIT changed();
    // Holds the action's own failure only; a document fetch that fails in the reload is reported
    // by the loader's error().
    co_return error;
}
