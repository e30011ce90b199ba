/*
 * Reads an epic's status and its tasks' statuses from the block between two --- lines at the top
 * of a text, and derives the epic's phase from such facts. The text and the file entry points feed
 * lines to the same parser until it answers false, then take its result. Between lines the parser
 * remembers whether the tasks list is open and which task an indented status belongs to. A file
 * that cannot be opened gives an empty progress.
 */
#include "services/coding/epic_progress.h"

#include "models/json_read.h"
#include "services/coding/work_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

bool isBlank(QChar c)
{
    return c.isSpace();
}

// One quotation mark (double or single) off each end.
QString unquote(const QString &value)
{
    // The ends are cut independently, so a lone quotation mark leaves nothing; the second
    // emptiness test keeps back() off an empty string.
    QString v = value;
    if (!v.isEmpty() && (v.front() == u'"' || v.front() == u'\''))
        v.remove(0, 1);
    if (!v.isEmpty() && (v.back() == u'"' || v.back() == u'\''))
        v.chop(1);
    return v;
}

// The value after a key as `\s*(.+?)\s*$` takes it: the rest without its
// blanks around; a rest of blanks only gives its last blank; nothing at all
// gives none.
std::optional<QString> valueAfter(const QString &line, qsizetype from)
{
    if (from >= line.size())
        return std::nullopt;
    qsizetype start = from;
    while (start < line.size() && isBlank(line.at(start)))
        ++start;
    if (start == line.size())
        return QString(line.back());
    qsizetype end = line.size();
    while (end > start && isBlank(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

// `^\s*-\s+id:\s*(.+?)\s*$`
std::optional<QString> taskId(const QString &line)
{
    qsizetype i = 0;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    if (i >= line.size() || line.at(i) != u'-')
        return std::nullopt;
    ++i;
    const qsizetype blanks = i;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    // At least one blank must part the dash from the key: "- id: 7" gives 7, "-id: 7" is no task.
    if (i == blanks)
        return std::nullopt;
    if (QStringView(line).mid(i, 3) != QLatin1String("id:"))
        return std::nullopt;
    return valueAfter(line, i + 3);
}

// `^(\s*)status:\s*(.+?)\s*$`: the value, and whether the line is indented.
std::optional<QString> statusValue(const QString &line, bool *indented)
{
    qsizetype i = 0;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    if (QStringView(line).mid(i, 7) != QLatin1String("status:"))
        return std::nullopt;
    *indented = i > 0;
    return valueAfter(line, i + 7);
}

} // namespace

int EpicProgress::done() const
{
    int n = 0;
    for (const auto &t : tasks)
        if (t.second == QLatin1String("done"))
            ++n;
    return n;
}

QString EpicProgress::taskStatus(const QString &id) const
{
    for (const auto &t : tasks)
        if (t.first == id)
            return t.second;
    return {};
}

void EpicProgressParser::setTask(const QString &id)
{
    for (qsizetype i = 0; i < _progress.tasks.size(); ++i) {
        if (_progress.tasks.at(i).first == id) {
            _progress.tasks[i].second = QStringLiteral("todo");
            _current = i;
            return;
        }
    }
    _progress.tasks.append({id, QStringLiteral("todo")});
    _current = _progress.tasks.size() - 1;
}

bool EpicProgressParser::feed(const QString &line)
{
    if (_ended)
        return false;
    if (_first) {
        _first = false;
        // A byte-order mark in front of the first line is no content.
        QString first = line;
        if (first.startsWith(QChar(0xFEFF)))
            first.remove(0, 1);
        if (first.trimmed() != QLatin1String("---")) {
            _ended = true;
            return false;
        }
        return true;
    }
    if (line.trimmed() == QLatin1String("---")) {
        _ended = true;
        return false;
    }
    if (const auto id = taskId(line)) {
        // An id outside the tasks list is no task; dropping the current one keeps the status below
        // it from landing on an earlier task.
        if (_tasksOpen)
            setTask(unquote(*id));
        else
            _current = -1;
        return true;
    }
    bool indented = false;
    if (const auto value = statusValue(line, &indented)) {
        // At the left margin this is the epic's own status; indented, it goes to the task opened
        // last, or nowhere without one.
        if (!indented) {
            _progress.status = unquote(*value);
            _current = -1;
        } else if (_current >= 0) {
            _progress.tasks[_current].second = unquote(*value);
        }
        return true;
    }
    // Such lines belong to the key above, so the tasks list stays open across a task's other
    // fields.
    if (line.isEmpty() || line.front() == u' ' || line.front() == u'-')
        return true;
    QString key = line;
    while (!key.isEmpty() && isBlank(key.back()))
        key.chop(1);
    // Another key at the margin closes the list, and "tasks: []" does not open it.
    _tasksOpen = key == QLatin1String("tasks:");
    _current = -1;
    return true;
}

EpicProgress EpicProgress::parse(const QString &text)
{
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EpicProgressParser parser;
    qsizetype from = 0;
    // The bound includes the size, so an empty text still feeds one empty line, which ends the
    // parser at once.
    while (from <= normal.size()) {
        qsizetype lf = normal.indexOf(QLatin1Char('\n'), from);
        if (lf < 0)
            lf = normal.size();
        if (!parser.feed(normal.mid(from, lf - from)))
            break;
        from = lf + 1;
    }
    return parser.result();
}

EpicProgress EpicProgress::read(const QString &folder, const QString &relative)
{
    const auto path = WorkPaths::inside(folder, relative);
    if (!path)
        return {};
    const QFileInfo info(*path);
    if (!info.isFile())
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    EpicProgressParser parser;
    // Stateless makes a sequence cut off at a line's end an error instead of carrying it into the
    // next line. Splitting the raw bytes at newlines is sound because UTF-8 has no newline byte
    // inside a longer sequence.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    while (!file.atEnd()) {
        QByteArray raw = file.readLine();
        if (raw.endsWith('\n'))
            raw.chop(1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = utf8.decode(raw);
        if (utf8.hasError())
            return {};
        // Nothing after the closing --- is decoded, so invalid bytes there do not discard the
        // progress.
        if (!parser.feed(line))
            break;
    }
    // A read that broke off gives nothing rather than a partial task list.
    if (file.error() != QFileDevice::NoError)
        return {};
    return parser.result();
}

QString epicPhaseName(EpicPhase phase)
{
    switch (phase) {
    case EpicPhase::notStarted:
        return QStringLiteral("notStarted");
    case EpicPhase::working:
        return QStringLiteral("working");
    case EpicPhase::inProgress:
        return QStringLiteral("inProgress");
    case EpicPhase::readyForReview:
        return QStringLiteral("readyForReview");
    case EpicPhase::reviewing:
        return QStringLiteral("reviewing");
    case EpicPhase::reworkNeeded:
        return QStringLiteral("reworkNeeded");
    }
    return {};
}

QString furtherStatus(const QString &a, const QString &b)
{
    auto rank = [](const QString &s) {
        if (s == QLatin1String("todo"))
            return 0;
        if (s == QLatin1String("inprogress"))
            return 1;
        if (s == QLatin1String("done"))
            return 2;
        return -1;
    };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra < 0)
        return rb >= 0 ? b : a;
    if (rb >= 0 && ra < rb)
        return b;
    return a;
}

// The order of the tests decides: a running review or agent hides the rest, and a rework verdict
// outweighs finished tasks.
EpicPhase epicPhase(bool allDone, bool hasChat, const std::optional<QJsonObject> &review, bool reviewing,
                    const QString &reworkMark, const QString &status, bool working)
{
    if (reviewing)
        return EpicPhase::reviewing;
    if (working)
        return EpicPhase::working;
    if (review && json_read::text(review->value(QLatin1String("verdict"))) == QLatin1String("rework")) {
        const QString idText = json_read::text(review->value(QLatin1String("id")));
        // The mark holds the id of a review already reworked: mark "r1" with review "r1" is ready
        // again, while a newer "r2" asks for rework. An empty mark must not match a review without
        // an id.
        return !reworkMark.isEmpty() && reworkMark == idText ? EpicPhase::readyForReview : EpicPhase::reworkNeeded;
    }
    if (status == QLatin1String("done") || allDone)
        return EpicPhase::readyForReview;
    if (hasChat || status == QLatin1String("inprogress"))
        return EpicPhase::inProgress;
    return EpicPhase::notStarted;
}
