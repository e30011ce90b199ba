/*
 * Reads the files an agent left under "nolva-out" into a CodeDocsResult, and builds the prompt for
 * each prototype run from it. All file access goes through readOutputText, which tells an absent
 * file (none) from one that is not UTF-8 (StateError). Malformed JSON is tolerated: the part it
 * would fill stays empty, or, for questions, is read as plain lines. uiComponents then chooses the
 * components that get a prototype, prototypeTask writes the prompt for one of them, and
 * readCodePrototype loads a finished mock-up.
 */
#include "services/documents/code_docs_outputs.h"

#include "core/state_error.h"
#include "models/json_read.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The order here becomes the order of CodeDocsResult::docs. Components and questions are missing
// because they are JSON and are parsed separately.
const QStringList kDocKeys = {QStringLiteral("idea"), QStringLiteral("brd"),     QStringLiteral("frs"),
                              QStringLiteral("srs"),  QStringLiteral("screens"), QStringLiteral("design")};

QString textOf(const QJsonValue &value)
{
    return json_read::text(value).trimmed();
}

// Expects trimmed text: the anchors match only at the very start and end, so backticks inside the
// JSON stay. "```json\n[1]\n```" becomes "[1]", and text without a fence is unchanged.
QString unfenced(QString text)
{
    static const QRegularExpression head(QStringLiteral("^```(json)?\\s*"));
    static const QRegularExpression tail(QStringLiteral("\\s*```$"));
    text.remove(head);
    text.remove(tail);
    return text;
}

// Absent, blank and unparsable files all give none, so callers need no error handling for them;
// the StateError for text that is not UTF-8 still passes through.
std::optional<QJsonValue> jsonFile(const QString &root, const QString &relative)
{
    const auto text = CodeDocsOutputs::readOutputText(root, relative);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(unfenced(trimmed).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // A parsed QJsonDocument holds either an array or an object, so the second branch needs no
    // test.
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

} // namespace

// Counts every entry, while screenTitles skips those that are not objects, so the two numbers can
// differ. A missing or non-array "screens" gives 0.
int CodePrototype::screens() const
{
    return int(doc.value(QLatin1String("screens")).toArray().size());
}

QStringList CodePrototype::screenTitles() const
{
    QStringList titles;
    for (const QJsonValue &screen : doc.value(QLatin1String("screens")).toArray()) {
        if (!screen.isObject())
            continue;
        const QJsonObject o = screen.toObject();
        const QString title = json_read::text(o.value(QLatin1String("title")));
        titles << (title.isEmpty() ? json_read::text(o.value(QLatin1String("id"))) : title);
    }
    return titles;
}

// An empty string means the document is absent, which hasDoc relies on; readCodeDocs keeps that
// true by never storing a blank document.
QString CodeDocsResult::doc(const QString &key) const
{
    for (const auto &[k, text] : docs)
        if (k == key)
            return text;
    return {};
}

// The components tick counts once however many components there are, and designs count only when a
// prototype is ticked too. Two documents, three questions, components, two prototypes and designs
// make 2 + 3 + 1 + 2 + 1 = 9.
int CodeDocsChoice::count() const
{
    return int(docs.size() + questions.size()) + (components ? 1 : 0) + int(prototypes.size())
        + (designs && !prototypes.isEmpty() ? 1 : 0);
}

// The list is built once and lives until the program ends, so callers may keep the reference.
const QList<std::pair<QString, QString>> &CodeDocsOutputs::outputs()
{
    static const QList<std::pair<QString, QString>> rows
        = {{QStringLiteral("idea"), QStringLiteral("Идея")},
           {QStringLiteral("brd"), QStringLiteral("BRD")},
           {QStringLiteral("frs"), QStringLiteral("ФТ")},
           {QStringLiteral("srs"), QStringLiteral("СРС")},
           {QStringLiteral("screens"), QStringLiteral("Экраны")},
           {QStringLiteral("design"), QStringLiteral("Стиль")},
           {QStringLiteral("components"), QStringLiteral("Компоненты")},
           {QStringLiteral("questions"), QStringLiteral("Вопросы")}};
    return rows;
}

QString CodeDocsOutputs::labelOf(const QString &key)
{
    for (const auto &[k, label] : outputs())
        if (k == key)
            return label;
    return {};
}

// These names must agree with the ones readCodeDocs opens. The key is not checked, so an unknown
// one gets ".md".
QString CodeDocsOutputs::fileOf(const QString &key)
{
    if (key == QLatin1String("questions") || key == QLatin1String("components"))
        return key + QStringLiteral(".json");
    return key + QStringLiteral(".md");
}

// An empty file gives an empty string, not none.
std::optional<QString> CodeDocsOutputs::readOutputText(const QString &root, const QString &relative)
{
    // Every step from the copy down must be a real folder, the last a regular file.
    QString path = root;
    const QStringList segments = relative.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        path += u'/' + segments.at(i);
        // lstat describes a link itself rather than its target, so a link at any step fails the
        // type test below. Testing the type before opening also keeps a pipe from blocking the
        // open call.
        struct stat st = {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return std::nullopt;
        const bool last = i == segments.size() - 1;
        if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))
            return std::nullopt;
    }
    // O_NOFOLLOW makes the open itself fail if the last segment is a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    // On success QFile owns the descriptor and closes it on every way out, including the throw
    // below; on failure it is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // Stateless makes a character cut off at the end of the file count as an error instead of
    // being held back for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw StateError(QStringLiteral("Файл %1 — не текст в UTF-8").arg(relative));
    return text;
}

QList<CodeComponent> CodeDocsOutputs::parseCodeComponents(const QJsonValue &given)
{
    // Both a bare array and an object with a "components" array are accepted; anything else gives
    // an empty list.
    const QJsonValue value = given.isObject() ? given.toObject().value(QLatin1String("components")) : given;
    QList<CodeComponent> components;
    if (!value.isArray())
        return components;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        CodeComponent c;
        c.name = textOf(o.value(QLatin1String("name")));
        // A nameless entry is dropped, which leaves the empty name free to mean the whole project
        // in uiComponents and prototypeTask.
        if (c.name.isEmpty())
            continue;
        const QString kind = textOf(o.value(QLatin1String("kind")));
        // Without a kind the component keeps the default "other".
        if (!kind.isEmpty())
            c.kind = kind;
        c.path = textOf(o.value(QLatin1String("path")));
        c.stack = textOf(o.value(QLatin1String("stack")));
        for (const QJsonValue &p : o.value(QLatin1String("platforms")).toArray())
            c.platforms << textOf(p);
        c.purpose = textOf(o.value(QLatin1String("purpose")));
        components << c;
    }
    return components;
}

// Absent outputs leave their fields empty, but one file that is not UTF-8 throws and ends the
// whole read. Prototypes are not filled here; readCodePrototype loads them one at a time.
CodeDocsResult CodeDocsOutputs::readCodeDocs(const QString &copy)
{
    CodeDocsResult result;
    const QString out = QStringLiteral("nolva-out/");
    for (const QString &key : kDocKeys) {
        const auto text = readOutputText(copy, out + key + QStringLiteral(".md"));
        if (text && !text->trimmed().isEmpty())
            result.docs.append({key, text->trimmed()});
    }
    if (const auto text = readOutputText(copy, out + QStringLiteral("questions.json"))) {
        const QString trimmed = unfenced(text->trimmed());
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            // Text that is not JSON is taken as a list with one question per line and no reason.
            // All leading bullets and numbering go in one match, so "- 2) Who pays?" becomes "Who
            // pays?". A blank file also comes here and adds nothing.
            static const QRegularExpression marks(QStringLiteral("^[-*0-9.)\\s]+"));
            for (QString line : text->split(u'\n')) {
                line = line.trimmed().remove(marks);
                if (!line.isEmpty())
                    result.questions.append({line, QString()});
            }
        } else if (doc.isArray()) {
            // An entry may be an object with question and why, or just a string; those without a
            // question are dropped.
            for (const QJsonValue &entry : doc.array()) {
                CodeQuestion q;
                if (entry.isObject()) {
                    q.question = textOf(entry.toObject().value(QLatin1String("question")));
                    q.why = textOf(entry.toObject().value(QLatin1String("why")));
                } else {
                    q.question = textOf(entry);
                }
                if (!q.question.isEmpty())
                    result.questions << q;
            }
        }
    }
    // Tokens count only with a "color" object inside; otherwise the field stays an empty object.
    if (const auto tokens = jsonFile(copy, out + QStringLiteral("tokens.json")))
        if (tokens->isObject() && tokens->toObject().value(QLatin1String("color")).isObject())
            result.tokens = tokens->toObject();
    if (const auto components = jsonFile(copy, out + QStringLiteral("components.json")))
        result.components = parseCodeComponents(*components);
    return result;
}

std::optional<CodePrototype> CodeDocsOutputs::readCodePrototype(const QString &file, const QString &name,
                                                                const QString &path)
{
    // The folder part serves as the root for readOutputText and the rest as the relative name, so
    // the path must contain a slash.
    const qsizetype slash = file.lastIndexOf(u'/');
    const auto value = jsonFile(file.left(slash), file.mid(slash + 1));
    if (!value || !value->isObject())
        return std::nullopt;
    // An accepted prototype therefore has at least one entry in "screens".
    const QJsonValue screens = value->toObject().value(QLatin1String("screens"));
    if (!screens.isArray() || screens.toArray().isEmpty())
        return std::nullopt;
    return CodePrototype{name, path, value->toObject()};
}

// The kinds that count as user interface come from the task's "ui_kinds", so they can change
// without touching this code.
QList<CodeComponent> CodeDocsOutputs::uiComponents(const QJsonObject &task, const CodeDocsResult &result)
{
    QStringList kinds;
    for (const QJsonValue &k : task.value(QLatin1String("ui_kinds")).toArray())
        kinds << json_read::text(k);
    QList<CodeComponent> ui;
    for (const CodeComponent &c : result.components)
        if (kinds.contains(c.kind))
            ui << c;
    if (!ui.isEmpty())
        return ui;
    if (result.hasDoc(QStringLiteral("screens")) && result.components.isEmpty()) {
        CodeComponent whole;
        whole.kind = QStringLiteral("web");
        whole.path = QStringLiteral("./");
        return {whole};
    }
    return {};
}

// The index names the output file, so it must differ between the components of one job: index 2
// asks for "nolva-out/prototype/2.json".
QString CodeDocsOutputs::prototypeTask(const QJsonObject &task, const CodeComponent &c, int index)
{
    const QJsonObject proto = json_read::object(task.value(QLatin1String("prototype")));
    QString about;
    // An empty name marks the whole-project component made by uiComponents.
    if (!c.name.isEmpty()) {
        about = QStringLiteral("«%1» — %2, папка `%3`").arg(c.name, c.kind, c.path);
        if (!c.stack.isEmpty())
            about += QStringLiteral(", стек: ") + c.stack;
        if (!c.platforms.isEmpty())
            about += QStringLiteral(", платформы: ") + c.platforms.join(QStringLiteral(", "));
        about += u'.';
    } else {
        about = QStringLiteral("Интерфейс проекта целиком (папка `%1`).").arg(c.path);
    }
    // The empty strings become the blank lines that separate Markdown headings from paragraphs.
    // Prompt, rules and catalog come from the task, while the headings and the target path are
    // fixed here.
    return QStringList{
        json_read::text(proto.value(QLatin1String("prompt"))),
        QString(),
        QStringLiteral("## Компонент"),
        QString(),
        about,
        QString(),
        QStringLiteral("## Куда положить результат"),
        QString(),
        QStringLiteral(
            "Файл `nolva-out/prototype/%1.json` — мокап целиком, один JSON-объект. Существующий файл перезапиши.")
            .arg(index),
        QString(),
        QStringLiteral("## Правила мокапа"),
        QString(),
        json_read::text(proto.value(QLatin1String("rules"))),
        QString(),
        json_read::text(proto.value(QLatin1String("catalog")))}
        .join(u'\n');
}
