#include "services/documents/document_editor_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"

DocumentEditorState::DocumentEditorState(QString projectId, QJsonObject document, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _document(std::move(document)),
      _original(json_read::text(_document.value(QLatin1String("content_md"))))
{}

QString DocumentEditorState::version() const
{
    return json_read::text(_document.value(QLatin1String("version")));
}

QCoro::Task<std::optional<QJsonObject>> DocumentEditorState::save(QString text, Ask ask)
{
    const CoGuard guard(this);
    _saving = true;
    _error.clear();
    Q_EMIT changed();
    std::optional<QJsonObject> saved;
    const QString id = json_read::text(_document.value(QLatin1String("id")));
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
            auto sending = NolvaApi::updateDocumentText(_projectId, id, text);
            saved = co_await guard(sending);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        _error = errorText(std::current_exception());
    }
    _saving = false;
    Q_EMIT changed();
    co_return saved;
}
