/*
 * Loads what the document screens show: contradictions, one document with its extras, and a
 * project's materials. Each load() takes a number from ++_started and gives way when _shown
 * already holds a higher one, so a late answer cannot replace newer data; show() and merge() take
 * numbers too and outrank requests in flight. Results and errors go into members and are announced
 * with changed(). Two timers repeat loads while the service is at work, and json_order recovers
 * key order from raw bytes.
 */
#include "services/documents/document_loads.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_reviews.h"
#include "services/api/request_path.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

bool DocumentKinds::isMain(const QString &type)
{
    static const QStringList main
        = {QStringLiteral("brd"),          QStringLiteral("frs"),       QStringLiteral("srs"),
           QStringLiteral("requirements"), QStringLiteral("client_tz"), QStringLiteral("spec")};
    return main.contains(type);
}

// A text document has no file or a Markdown one, and is not an estimate: a "brd" without file_name
// passes, one with an "application/pdf" file does not.
bool DocumentKinds::isTextDocument(const QJsonObject &document)
{
    const QString file = json_read::text(document.value(QLatin1String("file_name")));
    const QString mime = json_read::text(document.value(QLatin1String("mime_type")));
    if (!file.isEmpty() && mime != QLatin1String("text/markdown"))
        return false;
    return json_read::text(document.value(QLatin1String("type"))) != QLatin1String("estimate");
}

// These are the three statuses that DocumentEditorState::save() checks again on a fresh copy, so
// the two lists must stay in step.
bool DocumentKinds::canEditText(const QJsonObject &document)
{
    static const QStringList open
        = {QStringLiteral("draft"), QStringLiteral("pending_review"), QStringLiteral("rejected")};
    return open.contains(json_read::text(document.value(QLatin1String("status")))) && isTextDocument(document);
}

ContradictionsLoad::ContradictionsLoad(QString projectId, QString documentId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _documentId(std::move(documentId)), _refresh(this)
{
    _refresh.setInterval(std::chrono::seconds(5));
    connect(&_refresh, &ClockTimer::timeout, this, [this] {
        // Ticks pass without a request while _busy holds something or before the first list has
        // arrived.
        if (!_busy.isEmpty() || !_items)
            return;
        const bool fixing = std::any_of(_items->cbegin(), _items->cend(), [](const Contradiction &item) {
            return item.state == QLatin1String("fixing");
        });
        if (fixing)
            detach(load(), this, QStringLiteral("contradictions refresh"));
    });
}

void ContradictionsLoad::open()
{
    detach(load(), this, QStringLiteral("contradictions"));
    _refresh.start();
}

void ContradictionsLoad::show(const QList<QJsonObject> &items)
{
    // A fresh number outdates loads in flight: with load 4 waiting, _shown becomes 5 and the
    // answer to 4 is dropped.
    _shown = ++_started;
    _items = Contradiction::listOf(items);
    Q_EMIT changed();
}

void ContradictionsLoad::setError(const QString &error)
{
    _error = error;
    Q_EMIT changed();
}

QCoro::Task<void> ContradictionsLoad::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_started;
    try {
        auto fetch = NolvaApi::contradictions(_projectId, _documentId);
        const QList<QJsonObject> items = co_await guard(fetch);
        // Of loads 1 and 2, answer 1 is shown if it comes first and dropped once 2 has been shown.
        if (number < _shown)
            co_return;
        _shown = number;
        _items = Contradiction::listOf(items);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (number < _shown)
            co_return;
        _shown = number;
        _error = errorText(std::current_exception());
    }
    Q_EMIT changed();
}

DocumentViewerLoad::DocumentViewerLoad(QString projectId, QString documentId, bool canEdit, QString section,
                                       QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _documentId(std::move(documentId)), _canEdit(canEdit),
      _section(std::move(section)), _highlightTimer(this)
{
    _highlightTimer.setSingleShot(true);
    _highlightTimer.setInterval(std::chrono::milliseconds(3500));
    connect(&_highlightTimer, &ClockTimer::timeout, this, [this] {
        _highlight = false;
        Q_EMIT changed();
    });
}

// The document comes first: its failure ends the load, and its type decides on the critic request.
// Contradictions and the critic overview are extras whose failures are swallowed, so the document
// is shown without them. On success the members are written together after the last await, which
// keeps one load's document and extras from mixing with another's.
QCoro::Task<void> DocumentViewerLoad::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_started;
    QJsonObject doc;
    try {
        auto fetch = NolvaApi::document(_projectId, _documentId);
        doc = co_await guard(fetch);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (number < _shown)
            co_return;
        _shown = number;
        _error = errorText(std::current_exception());
        Q_EMIT changed();
        co_return;
    }
    int open = 0;
    if (_canEdit) {
        try {
            auto fetch = NolvaApi::contradictions(_projectId, _documentId);
            const QList<QJsonObject> items = co_await guard(fetch);
            for (const QJsonObject &item : items) {
                const QString state = json_read::text(item.value(QLatin1String("state")));
                if (state == QLatin1String("open") || state == QLatin1String("answered"))
                    ++open;
            }
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            open = 0;
        }
    }
    std::optional<CriticSummary> critic;
    // Stays false both when the request failed and when isMain() rejects the type and none is
    // made.
    bool criticLoaded = false;
    std::optional<bool> criticCanEdit;
    if (DocumentKinds::isMain(json_read::text(doc.value(QLatin1String("type"))))) {
        try {
            auto fetch = NolvaApi::criticOverview(_projectId);
            const CriticOverview overview = CriticOverview::fromJson(co_await guard(fetch));
            critic = overview.of(_documentId);
            criticCanEdit = overview.canEdit;
            criticLoaded = true;
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }
    }
    // A newer load already shown wins.
    if (number < _shown)
        co_return;
    _shown = number;
    _doc = DocumentRecord::fromJson(doc);
    _openContradictions = open;
    _critic = critic;
    _criticLoaded = criticLoaded;
    _criticCanEdit = criticCanEdit;
    _error.clear();
    _highlight = !_section.isEmpty();
    Q_EMIT changed();
    if (!_section.isEmpty()) {
        // Follows changed(), so listeners have been told of the new document before they are asked
        // to scroll; the highlight goes out when the timer fires 3.5 seconds later.
        Q_EMIT scrollToSection();
        _highlightTimer.start();
    }
}

namespace json_order {
namespace {

// A cursor over raw JSON that reads the key order, which QJsonObject loses by sorting its keys.
// The bytes are held by reference and must outlive the scan. A failed step does not rewind i.
struct Scan
{
    const QByteArray &text;
    qsizetype i = 0;

    bool at(char c) const { return i < text.size() && text.at(i) == c; }
    void blanks()
    {
        while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\t' || text.at(i) == '\n' || text.at(i) == '\r'))
            ++i;
    }
    // A string at i, decoded; nothing when there is none.
    std::optional<QString> string()
    {
        if (!at('"'))
            return std::nullopt;
        const qsizetype start = i++;
        // A backslash takes the next byte with it, so an escaped quote does not end the string:
        // for "a\"b" i goes 1, 2, 4, 5 and stops at the last quote. A trailing backslash can carry
        // i past the end, hence the >= below.
        while (i < text.size() && text.at(i) != '"')
            i += text.at(i) == '\\' ? 2 : 1;
        if (i >= text.size())
            return std::nullopt;
        ++i;
        // Wrapped as an array because fromJson() expects an array or object at the top; Qt then
        // decodes the escapes.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text.mid(start, i - start) + "]");
        return wrapped.array().at(0).toString();
    }
    // Past one value of any kind.
    bool skipValue()
    {
        blanks();
        if (at('"'))
            return string().has_value();
        // Counts open brackets. A scalar such as 12 ends before the comma or closing bracket,
        // which is left for keys(); [1,{"a":2}] goes 1, 2, 1, 0 and ends just past its own
        // bracket.
        int depth = 0;
        while (i < text.size()) {
            const char c = text.at(i);
            // Strings are passed whole, so brackets and commas inside them do not count.
            if (c == '"') {
                if (!string())
                    return false;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (depth == 0)
                    return true;
                if (--depth == 0) {
                    ++i;
                    return true;
                }
            } else if (c == ',' && depth == 0)
                return true;
            ++i;
        }
        return depth == 0;
    }
    // The keys of the object at i, in order; with `into` set, the object
    // under that key is entered instead.
    std::optional<QStringList> keys(const QString *into)
    {
        blanks();
        if (!at('{'))
            return std::nullopt;
        ++i;
        QStringList out;
        while (true) {
            blanks();
            if (at('}'))
                return into ? std::nullopt : std::optional<QStringList>(out);
            const std::optional<QString> key = string();
            blanks();
            if (!key || !at(':'))
                return std::nullopt;
            ++i;
            if (into && *key == *into) {
                blanks();
                // The same method lists the inner keys; a value that is not an object gives
                // nothing.
                return keys(nullptr);
            }
            out << *key;
            if (!skipValue())
                return std::nullopt;
            blanks();
            if (at(','))
                ++i;
            else if (!at('}'))
                return std::nullopt;
        }
    }
};

} // namespace

// Searches the top level only: {"run":null,"kinds":{"b":1,"a":2}} with the key "kinds" gives b, a.
// A key that is absent or holds no object gives an empty list.
QStringList objectKeys(const QByteArray &text, const QString &key)
{
    Scan scan{text};
    return scan.keys(&key).value_or(QStringList());
}

} // namespace json_order

MaterialsLoad::MaterialsLoad(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _poll(this)
{
    _poll.setInterval(std::chrono::seconds(3));
    // A tick does not wait for the previous load; the numbers sort out overlapping answers.
    connect(&_poll, &ClockTimer::timeout, this, [this] { detach(load(), this, QStringLiteral("materials poll")); });
}

QList<QJsonObject> MaterialsLoad::list(const QString &key) const
{
    return _data ? json_read::objects(_data->value(key)) : QList<QJsonObject>();
}

std::optional<QJsonObject> MaterialsLoad::run() const
{
    if (!_data || !_data->value(QLatin1String("run")).isObject())
        return std::nullopt;
    return _data->value(QLatin1String("run")).toObject();
}

QString MaterialsLoad::runState() const
{
    const auto current = run();
    return current ? json_read::text(current->value(QLatin1String("state"))) : QString();
}

QCoro::Task<void> MaterialsLoad::load()
{
    const CoGuard guard(this);
    const quint64 number = ++_started;
    try {
        // The raw answer: the selectors keep the order of "actions" and "kinds".
        auto fetch = RequestPath::bytes(
            ApiRequest::getWithRetry(QStringLiteral("/projects/%1/materials").arg(apiSegment(_projectId))), true);
        const QByteArray body = co_await guard(fetch);
        const QJsonValue value = RequestPath::decodeAnswer(200, body);
        if (!value.isObject() && !value.isNull())
            throw ApiError(
                200, QStringLiteral("Платформа прислала ответ, который Helper не смог прочитать (ожидался объект)."));
        if (number < _shown || _closed)
            co_return;
        _shown = number;
        // A null answer becomes an empty object, so list() and run() then find nothing.
        _data = value.toObject();
        for (const QString &key : {QStringLiteral("actions"), QStringLiteral("kinds")})
            _orders.insert(key, json_order::objectKeys(body, key));
        _error.clear();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (number < _shown || _closed)
            co_return;
        _shown = number;
        _error = errorText(std::current_exception());
    }
    // Runs after a failure too: _data keeps the last good answer, so a poll that fails during
    // "analyzing" goes on.
    decidePoll();
    Q_EMIT changed();
}

void MaterialsLoad::setError(const QString &text)
{
    _error = text;
    Q_EMIT changed();
}

// Lays the reply over the data by top-level key: a reply with only "run" replaces that value whole
// and leaves "building" as it was.
void MaterialsLoad::merge(const QJsonObject &reply)
{
    QJsonObject data = _data.value_or(QJsonObject());
    for (auto it = reply.begin(); it != reply.end(); ++it)
        data.insert(it.key(), it.value());
    _data = data;
    // Outranks polls already sent, whose answers may be older than this reply.
    _shown = ++_started;
    _error.clear();
    decidePoll();
    Q_EMIT changed();
}

// A load() still under way then ends without storing or signalling anything.
void MaterialsLoad::close()
{
    _closed = true;
    _poll.stop();
}

// Reads the state out of _data, so it has to be called after _data is set.
void MaterialsLoad::decidePoll()
{
    const QString state = runState();
    const bool working = state == QLatin1String("analyzing") || state == QLatin1String("applying")
        || !list(QStringLiteral("building")).isEmpty();
    if (working && !_poll.isActive())
        _poll.start();
    else if (!working)
        _poll.stop();
}
