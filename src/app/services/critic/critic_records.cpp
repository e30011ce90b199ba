/*
 * Decodes the critic's JSON into value records and derives from them the texts, the tone and the
 * actions that are open to the user. The helpers at the top make decoding lenient: a missing or
 * mistyped field mostly becomes empty, zero, false or none instead of failing the whole record.
 * CriticSummary::read fills the part that a document's summary and its CriticDetail share, and
 * CriticOverview keeps summaries by document id. Next step, working state and chip text are
 * computed from the records on each call, so they follow the fields without being kept in step by
 * hand.
 */
#include "services/critic/critic_records.h"

#include "models/json_read.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Trimming here lets the isEmpty() tests in the rest of the code treat a blank string like a
// missing one.
QString _str(const QJsonValue &v)
{
    return json_read::text(v).trimmed();
}

// A single value counts as a list of one, and blank items are dropped, so the result never holds
// an empty string: ["a", " "] and "a" both give one item.
QStringList _strings(const QJsonValue &v)
{
    QStringList out;
    if (v.isArray()) {
        for (const QJsonValue &item : v.toArray())
            if (QString s = _str(item); !s.isEmpty())
                out << s;
        return out;
    }
    if (QString s = _str(v); !s.isEmpty())
        out << s;
    return out;
}

// Clamps before the cast, so 3000000000 becomes 2147483647 instead of wrapping to a negative
// number.
int held(qint64 n)
{
    return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Accepts numbers and strings that hold a whole decimal number: "7" gives 7, while "7.5" and ""
// give none. None stays apart from 0, which matters for scores.
std::optional<int> _int(const QJsonValue &v)
{
    if (v.isDouble()) {
        if (!std::isfinite(v.toDouble()))
            return std::nullopt;
        return held(json_read::integer(v));
    }
    if (v.isNull() || v.isUndefined() || v.isBool())
        return std::nullopt;
    bool ok = false;
    const qint64 n = _str(v).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return held(n);
}

// For fields where a missing number and 0 may mean the same; a score is read with _int instead.
int _int0(const QJsonValue &v)
{
    return _int(v).value_or(0);
}

// Yields local time, or an invalid QDateTime when the text is missing or does not parse.
QDateTime _time(const QJsonValue &v)
{
    const QDateTime t = json_read::dateTime(_str(v));
    return t.isValid() ? t.toLocalTime() : QDateTime();
}

std::optional<QJsonObject> _map(const QJsonValue &v)
{
    if (v.isObject())
        return v.toObject();
    return std::nullopt;
}

QList<QJsonObject> _maps(const QJsonValue &v)
{
    return json_read::objects(v);
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

// None means the service did not state it, which callers can tell from an explicit false.
std::optional<bool> tristate(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    return std::nullopt;
}

// T needs a static fromJson taking an object. An empty object still gives a record with default
// values, so the optional tells whether an object was sent, not whether it was filled.
template<typename T>
std::optional<T> nested(const QJsonValue &v)
{
    if (auto m = _map(v))
        return T::fromJson(*m);
    return std::nullopt;
}

template<typename T>
QList<T> list(const QJsonValue &v)
{
    QList<T> out;
    for (const QJsonObject &o : _maps(v))
        out << T::fromJson(o);
    return out;
}

QString scoreOutOfTen(std::optional<int> score)
{
    return score ? QString::number(*score) + QStringLiteral(" из 10") : QString();
}

} // namespace

CriticNext CriticNext::fromJson(const QJsonObject &json)
{
    // The values are matched to the fields by position, so reordering the fields of the struct
    // means reordering them here too. The other records returned in braces depend on this as well.
    return {_str(json.value("action")), _str(json.value("hint")), _strings(json.value("check_ids"))};
}

CriticReview CriticReview::fromJson(const QJsonObject &json)
{
    CriticReview r;
    r.id = _str(json.value("id"));
    r.score = _int(json.value("score"));
    r.verdict = _str(json.value("verdict"));
    r.summary = _str(json.value("summary"));
    r.subjectVersion = _int0(json.value("subject_version"));
    r.stale = flag(json.value("stale"));
    r.finishedAt = _time(json.value("finished_at"));
    r.autoStarted = flag(json.value("auto"));
    r.model = _str(json.value("model"));
    r.promptVersion = _int(json.value("prompt_version"));
    // Without a "counts" object this is an empty one, and all four numbers below become 0.
    const QJsonObject counts = json.value("counts").toObject();
    r.counts = {_int0(counts.value("stop")), _int0(counts.value("problem")), _int0(counts.value("risk")),
                _int0(counts.value("advice"))};
    r.pending = _int0(json.value("pending"));
    r.repeat = flag(json.value("repeat"));
    r.newCount = _int0(json.value("new"));
    r.good = _strings(json.value("good"));
    r.drift = _str(json.value("drift"));
    r.keepTop3 = _strings(json.value("keep_top3"));
    r.notChecked = _strings(json.value("not_checked"));
    return r;
}

// Bands by upper bound, tested from the lowest: up to 3 is Bad, 4 to 6 Warn, 7 and 8 Calm, 9 and
// above Good. The score is not limited to a range, so 0 is Bad and 11 would be Good.
CriticTone CriticReview::tone() const
{
    if (!score)
        return CriticTone::None;
    if (*score <= 3)
        return CriticTone::Bad;
    if (*score <= 6)
        return CriticTone::Warn;
    if (*score <= 8)
        return CriticTone::Calm;
    return CriticTone::Good;
}

QString CriticReview::scoreText() const
{
    return scoreOutOfTen(score);
}

// Leaves out zero counts: 1 stop, 0 problems, 2 risks and 0 advice give "стоп-факторы: 1 · риски:
// 2". All zeros give an empty string.
QString CriticReview::countsText() const
{
    const QList<QPair<QString, int>> parts{{QStringLiteral("стоп-факторы"), counts.stop},
                                           {QStringLiteral("проблемы"), counts.problem},
                                           {QStringLiteral("риски"), counts.risk},
                                           {QStringLiteral("советы"), counts.advice}};
    QStringList out;
    for (const auto &[title, n] : parts)
        if (n > 0)
            out << title + QStringLiteral(": ") + QString::number(n);
    return out.join(QStringLiteral(" · "));
}

CriticFailure CriticFailure::fromJson(const QJsonObject &json)
{
    return {_str(json.value("id")), _str(json.value("error")), _time(json.value("at")), _str(json.value("kind"))};
}

QString CriticFailure::text() const
{
    QString head = fixes() ? QStringLiteral("Проверка правок сорвалась") : QStringLiteral("Проверка сорвалась");
    QString e = error;
    // Strips trailing dots and spaces in any mix, so "Timeout. ." ends as "Timeout". An error made
    // only of them vanishes, and the heading then stands without a colon.
    while (!e.isEmpty() && (e.back() == QLatin1Char('.') || e.back().isSpace()))
        e.chop(1);
    if (!e.isEmpty())
        head += QStringLiteral(": ") + e;
    return head;
}

CriticRun CriticRun::fromJson(const QJsonObject &json)
{
    return {_str(json.value("kind"))};
}

CriticChange CriticChange::fromJson(const QJsonObject &json)
{
    const QJsonValue done = json.value("done");
    // A change counts as done unless the service says false outright; flag() would turn a missing
    // "done" into a skipped change.
    return {_int0(json.value("number")), _str(json.value("note")), !(done.isBool() && !done.toBool())};
}

CriticDiff CriticDiff::fromJson(const QJsonObject &json)
{
    CriticDiff d;
    d.sectionsAdded = _strings(json.value("sections_added"));
    d.sectionsRemoved = _strings(json.value("sections_removed"));
    // Unlike the added and removed sections, which are plain strings, each changed section is an
    // object; entries without a name are dropped.
    for (const QJsonObject &o : _maps(json.value("sections_changed")))
        if (QString s = _str(o.value("section")); !s.isEmpty())
            d.sectionsChanged << s;
    d.linesAdded = _int0(json.value("lines_added"));
    d.linesRemoved = _int0(json.value("lines_removed"));
    return d;
}

bool CriticDiff::empty() const
{
    return sectionsAdded.isEmpty() && sectionsRemoved.isEmpty() && sectionsChanged.isEmpty() && linesAdded == 0
        && linesRemoved == 0;
}

CriticProposal CriticProposal::fromJson(const QJsonObject &json)
{
    CriticProposal p;
    p.id = _str(json.value("id"));
    p.state = _str(json.value("state"));
    p.round = _int0(json.value("round"));
    p.findingIds = _strings(json.value("finding_ids"));
    p.contentMd = _str(json.value("content_md"));
    p.changes = list<CriticChange>(json.value("changes"));
    p.error = _str(json.value("error"));
    p.outdated = flag(json.value("outdated"));
    p.diff = nested<CriticDiff>(json.value("diff"));
    return p;
}

// Counts the changes explicitly marked as not done, following the rule in CriticChange::fromJson.
int CriticProposal::skipped() const
{
    int n = 0;
    for (const CriticChange &c : changes)
        n += c.done ? 0 : 1;
    return n;
}

// Fills the object in place rather than returning a new one, so that CriticDetail::fromJson can
// use it for its own summary part.
void CriticSummary::read(const QJsonObject &json)
{
    documentId = _str(json.value("document_id"));
    review = nested<CriticReview>(json.value("review"));
    failed = nested<CriticFailure>(json.value("failed"));
    running = nested<CriticRun>(json.value("running"));
    proposal = nested<CriticProposal>(json.value("proposal"));
    // Without a "rounds" object the field keeps the value it had, whereas the nested records
    // around it are reset to none.
    if (auto r = _map(json.value("rounds")))
        rounds = {_int0(r->value("used")), _int0(r->value("max"))};
    canEdit = tristate(json.value("can_edit"));
    sentNext = nested<CriticNext>(json.value("next"));
}

CriticSummary CriticSummary::fromJson(const QJsonObject &json)
{
    CriticSummary s;
    s.read(json);
    return s;
}

// Gives none for anything but an object, where fromJson would produce a summary full of defaults.
std::optional<CriticSummary> CriticSummary::parse(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    return fromJson(value.toObject());
}

// The first case that holds wins, so the order is the priority: the service's own step, a running
// check, a proposal in progress or ready, no review yet, nothing pending, and last the pending
// count. A running check therefore hides a ready proposal. With a review of 3 pending findings and
// nothing else going on, the result is "decide" with "Ждут решения: 3."
CriticNext CriticSummary::next() const
{
    // A sent step without an action is ignored, even if it carries a hint, and the step is worked
    // out from the records.
    if (sentNext && !sentNext->action.isEmpty())
        return *sentNext;
    if (running)
        return {QStringLiteral("wait"),
                running->fixes() ? QStringLiteral("Критик проверяет правки…")
                                 : QStringLiteral("Критик проверяет документ…"),
                {}};
    if (proposal && (proposal->running() || proposal->ready()))
        return {QStringLiteral("proposal"),
                proposal->running() ? QStringLiteral("ИИ готовит правку по замечаниям")
                                    : QStringLiteral("ИИ подготовил правку — посмотрите её"),
                {}};
    if (!review)
        return {QStringLiteral("review"),
                QStringLiteral("Критик ещё не смотрел документ: проверка найдёт противоречия и пробелы."),
                {}};
    if (review->pending < 1)
        return {QStringLiteral("none"), QStringLiteral("Замечания решены — можно двигаться дальше."), {}};
    // The review is known to exist here, since the case without one has returned above.
    return {QStringLiteral("decide"), QStringLiteral("Ждут решения: %1.").arg(review->pending), {}};
}

bool CriticSummary::working() const
{
    // The last term lets a step sent by the service count as work even when neither record shows
    // any.
    return running.has_value() || (proposal && proposal->running()) || next().waiting();
}

QString CriticSummary::roundsText() const
{
    // A maximum below 1 means there is no round limit to show, so the text is empty.
    if (rounds.max < 1)
        return {};
    return QStringLiteral("Раунд %1 из %2").arg(QString::number(rounds.used), QString::number(rounds.max));
}

CriticDocument CriticDocument::fromJson(const QJsonObject &json)
{
    return {_str(json.value("type")), _str(json.value("title")), _int0(json.value("version")),
            _str(json.value("stage_title"))};
}

QString criticSeverityTitle(const QString &severity)
{
    if (severity == QLatin1String("stop"))
        return QStringLiteral("стоп-фактор");
    if (severity == QLatin1String("problem"))
        return QStringLiteral("проблема");
    if (severity == QLatin1String("risk"))
        return QStringLiteral("риск");
    if (severity == QLatin1String("advice"))
        return QStringLiteral("совет");
    // An unknown severity is shown by its code rather than as a blank.
    return severity;
}

CriticFinding CriticFinding::fromJson(const QJsonObject &json)
{
    CriticFinding f;
    f.id = _str(json.value("id"));
    f.number = _int0(json.value("number"));
    f.categoryTitle = _str(json.value("category_title"));
    f.severity = _str(json.value("severity"));
    f.severityTitle = _str(json.value("severity_title"));
    // The service's own title wins; the local one fills in and needs the severity read just
    // before.
    if (f.severityTitle.isEmpty())
        f.severityTitle = criticSeverityTitle(f.severity);
    f.title = _str(json.value("title"));
    f.place = _str(json.value("place"));
    f.detail = _str(json.value("detail"));
    f.evidence = _str(json.value("evidence"));
    f.consequence = _str(json.value("consequence"));
    f.fixSign = _str(json.value("fix_sign"));
    f.question = _str(json.value("question"));
    f.state = _str(json.value("state"));
    f.reason = _str(json.value("reason"));
    f.reasonTitle = _str(json.value("reason_title"));
    f.note = _str(json.value("note"));
    f.checkNote = _str(json.value("check_note"));
    f.answer = _str(json.value("answer"));
    f.decidedBy = _str(json.value("decided_by"));
    f.isNew = flag(json.value("new"));
    return f;
}

// The states that still need the user's decision. selectable() and canKeep() build on this set, so
// a state added here becomes open to both.
bool CriticFinding::waits() const
{
    return state == QLatin1String("open") || state == QLatin1String("not_fixed")
        || state == QLatin1String("unverified");
}

// Widens the waiting states by those already put to the customer, answered or not.
bool CriticFinding::selectable() const
{
    return waits() || state == QLatin1String("answered") || state == QLatin1String("asked");
}

// Narrower than selectable(): a finding in state "asked" can be selected but not kept, while an
// answered one can be both.
bool CriticFinding::canKeep() const
{
    return waits() || state == QLatin1String("answered");
}

// Shares only "asked" with selectable(); a kept finding can be reopened but not selected.
bool CriticFinding::canReopen() const
{
    return state == QLatin1String("asked") || state == QLatin1String("kept");
}

QString CriticFinding::stateTitle() const
{
    static const QMap<QString, QString> titles{
        {QStringLiteral("open"), QStringLiteral("открыто")},
        {QStringLiteral("fixing"), QStringLiteral("ИИ правит")},
        {QStringLiteral("fixed"), QStringLiteral("исправлено")},
        {QStringLiteral("not_fixed"), QStringLiteral("не исправлено")},
        {QStringLiteral("unverified"), QStringLiteral("не проверено")},
        {QStringLiteral("asked"), QStringLiteral("задано заказчику")},
        {QStringLiteral("answered"), QStringLiteral("заказчик ответил")},
        {QStringLiteral("kept"), QStringLiteral("оставлено как есть")},
    };
    // The state doubles as the default value, so an unknown one is shown by its code.
    return titles.value(state, state);
}

CriticCheck CriticCheck::fromJson(const QJsonObject &json)
{
    CriticCheck c;
    c.id = _str(json.value("id"));
    c.state = _str(json.value("state"));
    c.summary = _str(json.value("summary"));
    for (const QJsonObject &o : _maps(json.value("new_issues")))
        c.newIssues << CriticNewIssue{_str(o.value("title")), _str(o.value("place")), _str(o.value("detail"))};
    c.findingIds = _strings(json.value("finding_ids"));
    c.subjectVersion = _int0(json.value("subject_version"));
    c.finishedAt = _time(json.value("finished_at"));
    c.error = _str(json.value("error"));
    return c;
}

CriticHistoryItem CriticHistoryItem::fromJson(const QJsonObject &json)
{
    CriticHistoryItem h;
    h.kind = _str(json.value("kind"));
    h.state = _str(json.value("state"));
    // Kept as none when missing, because text() would otherwise print "0 из 10" for a check
    // without a score.
    h.score = _int(json.value("score"));
    h.verdict = _str(json.value("verdict"));
    h.subjectVersion = _int0(json.value("subject_version"));
    h.createdAt = _time(json.value("created_at"));
    h.autoStarted = flag(json.value("auto"));
    return h;
}

// A kind other than "fixes" reads as a full check. An automatic one of version 3 with score 7 and
// no verdict gives "полная проверка (сама) · редакция 3 · 7 из 10".
QString CriticHistoryItem::text() const
{
    QStringList parts;
    QString head
        = kind == QLatin1String("fixes") ? QStringLiteral("проверка правок") : QStringLiteral("полная проверка");
    if (autoStarted)
        head += QStringLiteral(" (сама)");
    parts << head;
    if (subjectVersion > 0)
        parts << QStringLiteral("редакция %1").arg(subjectVersion);
    // A running or failed check shows its state in place of the score, even if a score was sent.
    if (state == QLatin1String("running"))
        parts << QStringLiteral("идёт");
    else if (state == QLatin1String("failed"))
        parts << QStringLiteral("не прошла");
    else if (score)
        parts << scoreOutOfTen(score);
    if (!verdict.isEmpty())
        parts << verdict;
    return parts.join(QStringLiteral(" · "));
}

CriticDetail CriticDetail::fromJson(const QJsonObject &json)
{
    CriticDetail d;
    d.read(json);
    // The document is never none: without an object its texts are empty and its version is 0, the
    // number canCheck() compares with.
    d.document = CriticDocument::fromJson(_map(json.value("document")).value_or(QJsonObject()));
    d.findings = list<CriticFinding>(json.value("findings"));
    d.check = nested<CriticCheck>(json.value("check"));
    d.history = list<CriticHistoryItem>(json.value("history"));
    // A list of pairs keeps the service's order. A reason without a key is dropped, but one
    // without a title stays with an empty title.
    for (const QJsonObject &o : _maps(json.value("keep_reasons")))
        if (QString key = _str(o.value("key")); !key.isEmpty())
            d.keepReasons << qMakePair(key, _str(o.value("title")));
    return d;
}

QList<CriticFinding> CriticDetail::selectable() const
{
    QList<CriticFinding> out;
    for (const CriticFinding &f : findings)
        if (f.selectable())
            out << f;
    return out;
}

// A ready proposal counts as busy too, so canFix() stays false until the proposal leaves that
// state.
bool CriticDetail::proposalBusy() const
{
    return proposal && (proposal->running() || proposal->ready());
}

// A fix works from the findings of a review, so it needs one, and it must not overlap a running
// check or an open proposal.
bool CriticDetail::canFix() const
{
    return review.has_value() && !running.has_value() && !proposalBusy();
}

bool CriticDetail::canCheck() const
{
    // canFix() goes first because it guarantees the review that is dereferenced next. With a
    // review of version 2 and the document at 3 a check is possible; with both at 3 there is
    // nothing new to check.
    return canFix() && review->subjectVersion < document.version;
}

// Follows the order of the findings, not of the ids, and skips ids that match no finding: ids of
// findings 5 and 1 in a list sorted by number give "№1, №5".
QString CriticDetail::numbersOf(const QStringList &ids) const
{
    QStringList out;
    for (const CriticFinding &f : findings)
        if (ids.contains(f.id))
            out << QStringLiteral("№%1").arg(f.number);
    return out.join(QStringLiteral(", "));
}

CriticOverview CriticOverview::fromJson(const QJsonObject &json)
{
    CriticOverview o;
    for (const QJsonObject &item : _maps(json.value("items"))) {
        const QString id = _str(item.value("document_id"));
        if (id.isEmpty())
            continue;
        // An item whose "critic" is not an object is left out, so of() answers none for it just as
        // for an unknown document.
        if (auto summary = CriticSummary::parse(item.value("critic")))
            o._items.insert(id, *summary);
    }
    o.canEdit = tristate(json.value("can_edit"));
    return o;
}

std::optional<CriticSummary> CriticOverview::of(const QString &documentId) const
{
    const auto it = _items.constFind(documentId);
    if (it == _items.constEnd())
        return std::nullopt;
    return *it;
}

// A running check outranks everything else, and a failure without a review comes next. With a
// review its result leads and the rest is appended: score 7 and 2 pending give "Критик: 7 из 10 ·
// ждут решения: 2".
QString criticChipText(const std::optional<CriticSummary> &summary)
{
    if (!summary)
        return QStringLiteral("Критик");
    if (summary->running)
        return summary->running->fixes() ? QStringLiteral("Критик проверяет правки…")
                                         : QStringLiteral("Критик проверяет…");
    if (!summary->review)
        return summary->failed ? QStringLiteral("Критик: проверка сорвалась") : QStringLiteral("Критик");
    const CriticReview &r = *summary->review;
    QString head = r.scoreText();
    // Without a score the verdict takes its place, and a fixed phrase when that is empty too, so
    // the chip never ends at the colon.
    if (head.isEmpty())
        head = r.verdict.isEmpty() ? QStringLiteral("без оценки") : r.verdict;
    QStringList parts{QStringLiteral("Критик: ") + head};
    if (r.stale)
        parts << QStringLiteral("редакция %1").arg(r.subjectVersion);
    if (r.pending > 0)
        parts << QStringLiteral("ждут решения: %1").arg(r.pending);
    // Only a ready proposal is mentioned; one still being prepared leaves the chip unchanged.
    if (summary->proposal && summary->proposal->ready())
        parts << QStringLiteral("ИИ подготовил правку");
    // The review shown is still there beside the failure, so this is added to its result and does
    // not replace it.
    if (summary->failed)
        parts << QStringLiteral("последняя проверка сорвалась");
    return parts.join(QStringLiteral(" · "));
}
