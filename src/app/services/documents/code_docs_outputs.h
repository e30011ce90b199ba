#pragma once
// What the documents-from-code agent leaves in "nolva-out" of the code
// copy, as the program reads it, what the user ticks of it, which
// components get a prototype and the prompt of a prototype run. Outputs are
// read only as regular files reached without a link.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct CodeQuestion
{
    QString question;
    QString why;
    bool operator==(const CodeQuestion &) const = default;
};

struct CodeComponent
{
    QString name;
    QString kind = QStringLiteral("other");
    QString path;
    QString stack;
    QStringList platforms;
    QString purpose;
    bool operator==(const CodeComponent &) const = default;
};

struct CodePrototype
{
    QString name;
    QString path;
    QJsonObject doc;
    int screens() const;
    QStringList screenTitles() const;
};

struct CodeDocsResult
{
    QList<std::pair<QString, QString>> docs; // key → Markdown, in output order
    QList<CodeQuestion> questions;
    QList<CodeComponent> components;
    QJsonObject tokens;
    QList<CodePrototype> prototypes;

    bool isEmpty() const { return docs.isEmpty() && questions.isEmpty() && components.isEmpty(); }
    QString doc(const QString &key) const;
    bool hasDoc(const QString &key) const { return !doc(key).isEmpty(); }
};

struct CodeDocsChoice
{
    QList<std::pair<QString, QString>> docs;
    QList<CodeQuestion> questions;
    bool components = false;
    QSet<int> prototypes;
    bool designs = false;
    int count() const;
};

namespace CodeDocsOutputs {

// The eight expected outputs: key and label, in order.
const QList<std::pair<QString, QString>> &outputs();
QString labelOf(const QString &key);
// The file of an output key ("questions.json", "brd.md").
QString fileOf(const QString &key);

// Throws StateError for an output file that is not UTF-8 text.
CodeDocsResult readCodeDocs(const QString &copy);
std::optional<CodePrototype> readCodePrototype(const QString &file, const QString &name, const QString &path);
QList<CodeComponent> parseCodeComponents(const QJsonValue &value);
// The file's content when it is a regular file reached from `root` without
// a link; none otherwise. Throws StateError when it is not UTF-8.
std::optional<QString> readOutputText(const QString &root, const QString &relative);

QList<CodeComponent> uiComponents(const QJsonObject &task, const CodeDocsResult &result);
QString prototypeTask(const QJsonObject &task, const CodeComponent &component, int index);

} // namespace CodeDocsOutputs
