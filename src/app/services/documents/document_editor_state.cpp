/*
 * Keeps a document's text in "\n" form for editing and writes it back through the service. The
 * constructor takes both the normalised text and the prevailing line end from the same contentMd,
 * and save() uses that line end to undo the normalisation. save() reads the document again,
 * decides whether to go on, then sends; it emits changed() at its start and end so that listeners
 * can follow _saving and _error.
 */
#include "services/documents/document_editor_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"

DocumentEditorState::DocumentEditorState(QString projectId, QJsonObject document, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _document(DocumentRecord::fromJson(document))
{
    const QString &text = _document.contentMd;
    _original = editorForm(text);
    _lineEnd = lineEndOf(text);
}

QString DocumentEditorState::editorForm(QString text)
{
    // The pair goes first: if the lone "\r" were replaced before it, "a\r\nb" would become
    // "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

QString DocumentEditorState::lineEndOf(const QString &text)
{
    qsizetype crlf = 0, cr = 0, lf = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++crlf;
                // Steps over the "\n" of the pair, which would otherwise count again as a lone
                // one.
                ++i;
            } else {
                ++cr;
            }
        } else if (text.at(i) == u'\n') {
            ++lf;
        }
    }
    // A tie with "\n" goes to "\n", a tie of the other two to "\r\n": "a\r\nb\r\nc\n" counts 2
    // against 1 and gives "\r\n", "a\r\nb\n" counts 1 against 1 and gives "\n".
    if (crlf > lf && crlf >= cr)
        return QStringLiteral("\r\n");
    if (cr > lf && cr > crlf)
        return QStringLiteral("\r");
    return QStringLiteral("\n");
}

QCoro::Task<std::optional<DocumentRecord>> DocumentEditorState::save(QString text, Ask ask)
{
    const CoGuard guard(this);
    _saving = true;
    _error.clear();
    Q_EMIT changed();
    std::optional<DocumentRecord> saved;
    const QString id = _document.id;
    try {
        auto reading = NolvaApi::document(_projectId, id);
        const QJsonObject fresh = co_await guard(reading);
        const QString status = json_read::text(fresh.value(QLatin1String("status")));
        static const QStringList editable
            = {QStringLiteral("draft"), QStringLiteral("pending_review"), QStringLiteral("rejected")};
        bool go = true;
        if (!editable.contains(status)) {
            _error
                = QStringLiteral(
                      "Документ уже %1 — править его здесь нельзя. Скопируйте правку и внесите запросом на изменение.")
                      .arg(status == QLatin1String("signed") ? QStringLiteral("подписан")
                                                             : QStringLiteral("утверждён"));
            go = false;
        } else if (const QString now = json_read::text(fresh.value(QLatin1String("version"))); now != version()) {
            auto asking
                = ask(QStringLiteral("Документ изменился, пока вы правили"),
                      QStringLiteral("Сейчас на платформе версия %1, вы правили v%2. Сохранить вашу правку поверх?")
                          .arg(now, version()),
                      QStringLiteral("Сохранить поверх"));
            go = co_await guard(asking);
        }
        if (go) {
            // Normalised first, since a "\r\n" already in the text would otherwise be sent as
            // "\r\r\n".
            QString sent = editorForm(text);
            if (_lineEnd != QLatin1String("\n"))
                sent.replace(u'\n', _lineEnd);
            auto sending = NolvaApi::updateDocumentText(_projectId, id, sent);
            saved = DocumentRecord::fromJson(co_await guard(sending));
        }
    } catch (const ContextGone &) {
        // Leaves past the catch-all and the member writes and signal below it.
        throw;
    } catch (...) {
        _error = errorText(std::current_exception());
    }
    _saving = false;
    Q_EMIT changed();
    co_return saved;
}
