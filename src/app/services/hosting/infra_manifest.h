#pragma once
// The deploy manifest of the infrastructure tab: the service's description
// of everything it hosts for the project, shown as JSON and edited by hand
// as text. A save takes only a JSON object; the service judges its fields.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class InfraState;

namespace InfraManifest {

constexpr int shownLines = 14;

// JSON with two spaces of indent per level.
QString text(const QJsonObject &manifest);
// The first `shownLines` lines of the text, the last one ending in "…"
// when there are more.
QString preview(const QString &text);
// The text read as a JSON object, or the error after "Это не JSON: ".
struct Parsed
{
    std::optional<QJsonObject> manifest;
    QString error;
};
Parsed parse(const QString &text);

// Saves the manifest with the record's "source_doc"; the answer becomes the
// deploy record, then the components and the domains are read again.
QCoro::Task<void> save(InfraState *state, QJsonObject manifest);

} // namespace InfraManifest
