/*
 * Turns the service's materials answer and the user's choices into the view to draw, the lines to
 * confirm and the requests to send. The loader's changed signal parses each answer into _data, and
 * the view and the lists are worked out from it when asked for, not stored. The user's choices are
 * kept apart from the answer, so a reload does not touch them. The request coroutines set the busy
 * mark, send, and turn a failure into the loader's error; after a success they reload, merge the
 * reply or finish the wizard.
 */
#include "services/documents/materials_wizard_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"

#include <QJsonArray>

namespace {

QString textOf(const QJsonObject &object, const char *key)
{
    return json_read::text(object.value(QLatin1String(key)));
}

QJsonObject toJson(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

namespace Materials {

// A state not known here is shown as it came. "done" is split further by the decided action, and
// one other than the three named, an empty one included, reads as archived with a digest.
QString materialState(const Material &material)
{
    const QString &state = material.state;
    if (state == QLatin1String("new"))
        return QStringLiteral("новый");
    if (state == QLatin1String("changed"))
        return QStringLiteral("изменился после разбора");
    if (state == QLatin1String("failed"))
        return QStringLiteral("разбор не удался");
    if (state == QLatin1String("analyzed"))
        return QStringLiteral("разобран, ждёт решения");
    if (state != QLatin1String("done"))
        return state;
    const QString &decided = material.review.decidedAction;
    if (decided == QLatin1String("example"))
        return QStringLiteral("образец заказчика");
    if (decided == QLatin1String("keep"))
        return QStringLiteral("оставлен целиком");
    if (decided == QLatin1String("archive"))
        return QStringLiteral("в архиве");
    return QStringLiteral("в архиве, выжимка — в своде");
}

QString materialsResult(const MaterialsResult &result)
{
    // The rows' order is the order of the text. Counts of 0 are left out, so 3 archived and 1 kept
    // give "в архив: 3, оставлено целиком: 1", and all zeros give "".
    const std::pair<qint64, const char *> parts[] = {
        {result.archived, "в архив: "},
        {result.summarized, "в своде: "},
        {result.examples, "образцов: "},
        {result.kept, "оставлено целиком: "},
        {result.applied, "правок внесено: "},
        {result.notWritten, "не записано после просмотра: "},
        {result.applyFailed, "правок не внесено: "},
        {result.asked, "вопросов заказчику: "},
    };
    QStringList out;
    for (const auto &[n, prefix] : parts) {
        if (n > 0)
            out << QString::fromUtf8(prefix) + QString::number(n);
    }
    return out.join(QStringLiteral(", "));
}

// The run's state comes first: "ready" gives 2 even when done is true. done counts only for a
// state not named here, such as "applied" or an empty one.
int materialsStep(const QString &runState, bool done)
{
    if (runState == QLatin1String("analyzing"))
        return 1;
    if (runState == QLatin1String("ready"))
        return 2;
    if (runState == QLatin1String("applying") || runState == QLatin1String("review"))
        return 3;
    return done ? 4 : 0;
}

// The note follows the fixed words for a failed proposal but replaces them for a rejected one. A
// state not named here reads as waiting for a decision.
QString proposalOutcome(const MaterialProposal &proposal)
{
    const QString &state = proposal.state;
    const QString &note = proposal.note;
    if (state == QLatin1String("applied"))
        return QStringLiteral("внесена новой версией");
    if (state == QLatin1String("failed"))
        return note.isEmpty() ? QStringLiteral("не внесена") : QStringLiteral("не внесена: ") + note;
    if (state == QLatin1String("asked"))
        return QStringLiteral("ушла вопросом заказчику в интервью");
    if (state == QLatin1String("accepted"))
        return QStringLiteral("ждёт проверки черновика");
    if (state == QLatin1String("rejected"))
        return note.isEmpty() ? QStringLiteral("не вносили") : note;
    return QStringLiteral("ждёт решения");
}

// "analyzed" still counts as pending, because its review has not been decided on.
bool isPending(const Material &material)
{
    static const QSet<QString> pending{QStringLiteral("new"), QStringLiteral("changed"), QStringLiteral("failed"),
                                       QStringLiteral("analyzed")};
    return pending.contains(material.state);
}

// The user's choice comes first, then the review's suggestion, then "reference", so the result is
// not empty unless an empty action was set.
QString actionOf(const Material &material, const QMap<QString, QString> &actions)
{
    const auto it = actions.constFind(material.id);
    if (it != actions.constEnd())
        return *it;
    const QString &suggested = material.review.action;
    return suggested.isEmpty() ? QStringLiteral("reference") : suggested;
}

// Example: documents with the actions "main", "archive" and "keep" give archived 2, digest 1 and
// kept 1, so the first line says 2 go to the archive with a digest of 1 of them, and the second
// that 1 is kept.
QStringList applySummary(const QList<Material> &runDocs, const QMap<QString, QString> &actions,
                         const QList<MaterialProposal> &proposals, const QMap<QString, QString> &choices,
                         bool draftsSupported)
{
    int archived = 0, digest = 0, examples = 0, kept = 0;
    for (const Material &doc : runDocs) {
        // A document whose review failed enters none of the counts.
        if (!doc.review.error.isEmpty())
            continue;
        const QString action = actionOf(doc, actions);
        if (action == QLatin1String("example")) {
            ++examples;
        } else if (action == QLatin1String("keep")) {
            ++kept;
        } else {
            // Whatever is neither "example" nor "keep" is archived; only "main" and "reference"
            // also leave a digest, so digest never exceeds archived.
            ++archived;
            if (action == QLatin1String("main") || action == QLatin1String("reference"))
                ++digest;
        }
    }
    int toApply = 0, toAsk = 0, rejected = 0, undecided = 0;
    for (const MaterialProposal &proposal : proposals) {
        // A proposal without a choice yields "" here and ends up among the undecided.
        const QString decision = choices.value(proposal.id);
        // Accepting a contradiction counts as a question to the customer, not as a change to a
        // document.
        if (decision == QLatin1String("accept"))
            ++(proposal.contradiction() ? toAsk : toApply);
        else if (decision == QLatin1String("ask"))
            ++toAsk;
        else if (decision == QLatin1String("reject"))
            ++rejected;
        else
            ++undecided;
    }
    // A line appears only for a count above 0, so the list may be empty; apply() asks for
    // confirmation even then.
    QStringList lines;
    if (archived > 0) {
        QString line = QStringLiteral("В архив: %1").arg(archived);
        if (digest >= 1)
            line += QStringLiteral(" (выжимка %1 из них — в «Свод материалов»)").arg(digest);
        lines << line + QStringLiteral(" — вернуть можно кнопкой в архиве");
    }
    if (examples > 0)
        lines << QStringLiteral("Образцами заказчика: %1").arg(examples);
    if (kept > 0)
        lines << QStringLiteral("Оставить целиком: %1").arg(kept);
    if (toApply > 0)
        lines << QStringLiteral("Внести в основные документы: %1").arg(toApply)
                + (draftsSupported ? QStringLiteral(" — ИИ подготовит черновик, запишете его вы после сравнения")
                                   : QStringLiteral(" — ИИ запишет сразу новой версией"));
    if (toAsk > 0)
        lines << QStringLiteral("Спросить заказчика в интервью: %1").arg(toAsk);
    if (rejected > 0)
        lines << QStringLiteral("Не вносить: %1").arg(rejected);
    if (undecided > 0)
        lines << QStringLiteral("Без решения — не вносим и не спрашиваем: %1").arg(undecided);
    return lines;
}

} // namespace Materials

// The loader is built from the member _projectId, since the argument is moved from. Members are
// set up in the order of their declaration, so _projectId must stay declared before _load.
MaterialsWizardState::MaterialsWizardState(QString projectId, bool importing, QSet<QString> preselect, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _importing(importing), _preselect(std::move(preselect)),
      _load(new MaterialsLoad(_projectId, this))
{
    // With a preselection the choice is fixed from the start, and selection() does not fall back
    // to the pending materials.
    if (!_preselect.isEmpty()) {
        QStringList chosen(_preselect.begin(), _preselect.end());
        // A QSet has no defined order; sorting makes the list the same each time.
        chosen.sort();
        _chosen = chosen;
    }
    connect(_load, &MaterialsLoad::changed, this, [this] {
        const std::optional<QJsonObject> &data = _load->data();
        // Parsed before the signal goes on, so a listener already reads the new payload. A loader
        // without data empties it again.
        _data = data ? std::optional<MaterialsPayload>(MaterialsPayload::fromJson(*data)) : std::nullopt;
        Q_EMIT changed();
    });
}

void MaterialsWizardState::open()
{
    detach(_load->load(), this, QStringLiteral("materials load"));
}

// A run that is working or waiting for the user decides the view before showDone() is asked. Pick
// is what remains, also for an applied run that showDone() turns down.
MaterialsWizardState::View MaterialsWizardState::view() const
{
    if (!data())
        return View::Loading;
    const QString state = runState();
    if (state == QLatin1String("analyzing") || state == QLatin1String("applying"))
        return View::Progress;
    if (state == QLatin1String("ready"))
        return View::Review;
    if (state == QLatin1String("review"))
        return View::Drafts;
    if (showDone())
        return View::Done;
    return View::Pick;
}

QString MaterialsWizardState::stepName(View view)
{
    switch (view) {
    case View::Loading:
        return QStringLiteral("loading");
    case View::Progress:
        return QStringLiteral("progress");
    case View::Review:
        return QStringLiteral("review");
    case View::Drafts:
        return QStringLiteral("drafts");
    case View::Done:
        return QStringLiteral("done");
    case View::Pick:
        return QStringLiteral("pick");
    }
    return {};
}

// Example: a wizard opened with a preselection on an already applied run shows Pick, not Done,
// until something is applied or a draft decided here. Without a preselection Done shows at once,
// provided nothing is pending. pickAgain() overrides both.
bool MaterialsWizardState::showDone() const
{
    return runState() == QLatin1String("applied") && !_pickAgain
        && (_actedHere || (_preselect.isEmpty() && pendingIds().isEmpty()));
}

bool MaterialsWizardState::canAct() const
{
    return _data && _data->canAct;
}

QStringList MaterialsWizardState::pendingIds() const
{
    QStringList ids;
    // Guards against an id listed twice; the first place in the list is kept.
    QSet<QString> seen;
    for (const Material &material : materials())
        if (Materials::isPending(material)) {
            const QString &id = material.id;
            if (!seen.contains(id)) {
                seen.insert(id);
                ids << id;
            }
        }
    return ids;
}

QList<Material> MaterialsWizardState::runDocs() const
{
    // One named copy, so that begin() and end() below belong to the same list.
    const QStringList runIds = run().documentIds;
    const QSet<QString> ids(runIds.begin(), runIds.end());
    QList<Material> docs;
    // The result follows the order of the materials, not that of the run's ids, and an id without
    // a material is dropped.
    for (const Material &material : materials())
        if (ids.contains(material.id))
            docs << material;
    return docs;
}

// Example: with the order "b", "a" and an object holding a, b and c, the pairs come out as b, a,
// c.
QList<std::pair<QString, QString>> MaterialsWizardState::labels(const QString &key) const
{
    QList<std::pair<QString, QString>> out;
    if (!_load->data())
        return out;
    const QJsonObject object = json_read::object(_load->data()->value(key));
    QStringList order = _load->keyOrder(key);
    // Keys the loader has no order for go last, sorted as the parsed object holds them.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!order.contains(it.key()))
            order << it.key();
    // The order may name a key the object lacks; such a key is skipped.
    for (const QString &k : order)
        if (object.contains(k))
            out.append({k, json_read::text(object.value(k))});
    return out;
}

// A target with no record, or one asked for before the first answer, is shown as its raw type.
QString MaterialsWizardState::targetTitle(const QString &target, bool withTitle) const
{
    if (_data)
        for (const MaterialsTarget &record : _data->targets)
            if (record.type == target)
                return withTitle ? QStringLiteral("%1 «%2»").arg(record.label, record.title) : record.label;
    return target;
}

// Until the user picks, the selection follows the pending materials of each new answer. Once set,
// even to an empty list, it stands by itself.
QStringList MaterialsWizardState::selection() const
{
    return _chosen ? *_chosen : pendingIds();
}

void MaterialsWizardState::pick(const QString &id, bool on)
{
    // The first pick freezes the default: with a, b and c pending, unpicking b stores a and c, and
    // a material d that becomes pending later is not added.
    QStringList chosen = selection();
    if (on && !chosen.contains(id))
        chosen << id;
    if (!on)
        chosen.removeAll(id);
    _chosen = chosen;
    Q_EMIT changed();
}

void MaterialsWizardState::setAction(const QString &id, const QString &action)
{
    _actions.insert(id, action);
    Q_EMIT changed();
}

void MaterialsWizardState::setChoice(const QString &id, const QString &decision)
{
    _choices.insert(id, decision);
    Q_EMIT changed();
}

// Overwrites choices made one by one. Under accept a contradiction gets "ask", as there is no
// change to write until the customer has answered.
void MaterialsWizardState::chooseAll(bool accept)
{
    for (const MaterialProposal &proposal : proposals())
        _choices.insert(proposal.id,
                        !accept                        ? QStringLiteral("reject")
                            : proposal.contradiction() ? QStringLiteral("ask")
                                                       : QStringLiteral("accept"));
    Q_EMIT changed();
}

void MaterialsWizardState::toggleExtract(const QString &id)
{
    // remove() tells whether the id was there, so one call both closes an open extract and detects
    // a closed one.
    if (!_openExtracts.remove(id))
        _openExtracts.insert(id);
    Q_EMIT changed();
}

void MaterialsWizardState::toggleDraft(const QString &id)
{
    if (!_openDrafts.remove(id))
        _openDrafts.insert(id);
    Q_EMIT changed();
}

QStringList MaterialsWizardState::applyLines() const
{
    return Materials::applySummary(runDocs(), _actions, proposals(), _choices, draftsSupported());
}

void MaterialsWizardState::pickAgain()
{
    _pickAgain = true;
    // Goes together with the flag above: Done stays hidden until apply() sets this one again and
    // clears the other.
    _actedHere = false;
    Q_EMIT changed();
}

QStringList MaterialsWizardState::availableMissing() const
{
    QStringList types;
    for (const MissingDocument &m : missing())
        if (m.available)
            types << m.type;
    return types;
}

// Works like selection(): every available type until the first pick, then the stored list, even an
// empty one.
QStringList MaterialsWizardState::buildSelection() const
{
    return _buildPick ? *_buildPick : availableMissing();
}

void MaterialsWizardState::pickBuild(const QString &type, bool on)
{
    QStringList pick = buildSelection();
    if (on && !pick.contains(type))
        pick << type;
    if (!on)
        pick.removeAll(type);
    _buildPick = pick;
    Q_EMIT changed();
}

void MaterialsWizardState::setBusy(bool busy)
{
    _busy = busy;
    Q_EMIT changed();
}

// The text is kept by the loader, so it shares one place with the load errors and gives way to the
// next answer.
void MaterialsWizardState::fail(const QString &text)
{
    _load->setError(text);
}

QCoro::Task<void> MaterialsWizardState::reload()
{
    auto task = _load->load();
    co_await std::move(task);
}

QCoro::Task<void> MaterialsWizardState::analyze()
{
    const CoGuard guard(this);
    // Copied before the first wait, so picks made while the request runs do not change what is
    // sent.
    const QStringList ids = selection();
    setBusy(true);
    try {
        auto task = NolvaApi::analyzeMaterials(_projectId, ids);
        co_await guard(task);
        // Cleared only once the service has taken the request: these choices belong to the earlier
        // review, while a failed request leaves them in place.
        _actions.clear();
        _choices.clear();
        auto next = _load->load();
        co_await guard(next);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // Comes before fail(), which uses this object's members.
        guard.check();
        fail(errorText(std::current_exception()));
    }
    // Reached after a success and after a reported failure alike. ContextGone leaves by the
    // rethrow and skips it, so no member is touched then.
    setBusy(false);
}

QCoro::Task<void> MaterialsWizardState::apply(Confirm confirm)
{
    const CoGuard guard(this);
    // Without a run there is nothing to apply, so the user is not asked either.
    if (!_load->run())
        co_return;
    const QStringList lines = applyLines();
    auto asked = confirm(lines, draftsSupported());
    // The busy mark is not set while the question is open, and a refusal returns with the choices
    // unchanged.
    const bool yes = co_await guard(asked);
    if (!yes)
        co_return;
    const QString runId = run().id;
    setBusy(true);
    try {
        // Sends only entries that were set. An action that actionOf() merely fell back to for the
        // summary is not among them.
        auto task = NolvaApi::applyMaterials(_projectId, runId, toJson(_actions), toJson(_choices));
        co_await guard(task);
        // The next pick starts from the pending materials again. The two flags below let Done show
        // once the run is "applied", even after a preselection or pickAgain().
        _chosen.reset();
        _actedHere = true;
        _pickAgain = false;
        auto next = _load->load();
        co_await guard(next);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        fail(errorText(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<void> MaterialsWizardState::decideDraft(QString draftId, bool accept)
{
    const CoGuard guard(this);
    // Looked up before the request, because an answer that arrives meanwhile may no longer hold
    // the draft. An unknown id leaves it empty.
    QString title;
    for (const MaterialDraft &draft : drafts())
        if (draft.id == draftId)
            title = draft.title;
    setBusy(true);
    try {
        auto task = NolvaApi::decideMaterialDraft(_projectId, draftId, accept);
        const QJsonObject reply = co_await guard(task);
        // "stale" shows the service's own note; a state other than the two named is reported as
        // not written.
        const QString state = textOf(reply, "state");
        if (state == QLatin1String("accepted"))
            Q_EMIT snack(QStringLiteral("«%1» — записан новой версией").arg(title));
        else if (state == QLatin1String("stale"))
            Q_EMIT snack(textOf(reply, "note"));
        else
            Q_EMIT snack(QStringLiteral("Черновик «%1» не записан — документ прежний").arg(title));
        // Set before the merge, so that a view worked out from the merged answer already counts
        // the decision.
        _actedHere = true;
        // Takes the place of a reload: the reply itself brings the new values.
        _load->merge(reply);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        fail(errorText(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<void> MaterialsWizardState::build()
{
    const CoGuard guard(this);
    const QStringList types = buildSelection();
    setBusy(true);
    try {
        auto task = NolvaApi::buildFromMaterials(_projectId, types);
        co_await guard(task);
        // After a success the ticks follow the available types again; a failure keeps the user's
        // own.
        _buildPick.reset();
        auto next = _load->load();
        co_await guard(next);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        fail(errorText(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<void> MaterialsWizardState::toInterview()
{
    const CoGuard guard(this);
    setBusy(true);
    try {
        auto task = NolvaApi::interviewAfterMaterials(_projectId);
        co_await guard(task);
        // Cleared here because the return below skips the last line. This path loads nothing
        // again, as the wizard ends with the signal.
        setBusy(false);
        Q_EMIT finished(QStringLiteral("@interview"));
        co_return;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        fail(errorText(std::current_exception()));
    }
    setBusy(false);
}
