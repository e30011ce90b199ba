/*
 * Stands between a dialog and a project's CodeDocsRun: it derives the view and the texts from the
 * run's stage and keeps the user's ticks for the run's result. The run's changed signal passes
 * through prepare(), which sets the ticks up again when the result has a new serial, and then goes
 * out as changed(). Document, question and prototype ticks are held as sets of what is switched
 * off, so whatever is missing from them counts as chosen. choice() joins the ticks with the
 * result, and saveText(), canSave() and save() all build on it.
 */
#include "services/documents/code_docs_wizard_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/documents/code_docs_run.h"

#include <QJsonArray>

CodeDocsWizardState::CodeDocsWizardState(QString projectId, QString folder, QObject *parent)
    : QObject(parent), _run(CodeDocsRuns::of(projectId))
{
    _folder = _run->stage() != CodeDocsStage::idle && !_run->folder().isEmpty() ? _run->folder() : folder;
    connect(_run, &CodeDocsRun::changed, this, [this] {
        // The ticks are set up before the signal goes out, so a listener that reads them sees
        // those of the new result.
        prepare();
        Q_EMIT changed();
    });
    // The run may already hold a result when this state is created, and no further change need
    // follow, so its ticks are set up here too.
    prepare();
}

void CodeDocsWizardState::setFolder(const QString &folder)
{
    _folder = folder;
    Q_EMIT changed();
}

// The checks go from the most specific stage down, and what none of them takes is Intro. A failed
// run that is no longer active therefore lands there, where startText() offers to start again.
CodeDocsWizardState::View CodeDocsWizardState::view() const
{
    if (_run->stage() == CodeDocsStage::saved && _run->saved())
        return View::Done;
    if (_run->active())
        return View::Running;
    if (_run->stage() == CodeDocsStage::review && _run->result())
        return View::Review;
    return View::Intro;
}

// An empty answer means the document may be written. The flags count only when they hold the exact
// boolean: a task without "zero_missing" leaves "idea" free, because an absent value does not
// equal false.
QString CodeDocsWizardState::blocked(const QString &key, const QJsonObject &task)
{
    if (key == QLatin1String("brd") || key == QLatin1String("frs") || key == QLatin1String("srs")) {
        for (const QJsonValue &entry : task.value(QLatin1String("existing")).toArray())
            if (json_read::text(entry) == key)
                return QStringLiteral("уже есть в проекте — не перезапишем");
        return {};
    }
    if (key == QLatin1String("idea") && task.value(QLatin1String("zero_missing")) == QJsonValue(false))
        return QStringLiteral("идея уже записана");
    if (key == QLatin1String("design") && task.value(QLatin1String("design_brief")) == QJsonValue(true))
        return QStringLiteral("бриф дизайна уже есть");
    if (key == QLatin1String("screens") && task.value(QLatin1String("screens")) == QJsonValue(true))
        return QStringLiteral("экраны уже восстановлены");
    return {};
}

QString CodeDocsWizardState::blocked(const QString &key) const
{
    return blocked(key, _run->task());
}

QStringList CodeDocsWizardState::existing() const
{
    QStringList keys;
    for (const QJsonValue &entry : _run->task().value(QLatin1String("existing")).toArray())
        keys << json_read::text(entry);
    return keys;
}

// Part seconds are cut off and minutes never roll over into hours: 245900 ms gives 245 s and
// "04:05", 4503 s gives "75:03".
QString CodeDocsWizardState::elapsed(std::chrono::milliseconds duration)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    return QStringLiteral("%1:%2").arg(QString::number(seconds / 60).rightJustified(2, QLatin1Char('0')),
                                       QString::number(seconds % 60).rightJustified(2, QLatin1Char('0')));
}

QString CodeDocsWizardState::counters() const
{
    QStringList parts;
    if (_run->filesTotal() > 0)
        parts << QStringLiteral("Файлов открыто: %1 из %2")
                     .arg(QString::number(_run->filesRead().size()), QString::number(_run->filesTotal()));
    if (_run->commands() > 0)
        parts << QStringLiteral("команд: %1").arg(_run->commands());
    if (!_run->points().isEmpty())
        parts << QStringLiteral("готово: %1 из %2")
                     .arg(QString::number(_run->done().size()), QString::number(_run->points().size()));
    return parts.join(QStringLiteral(" · "));
}

// Runs at every change of the run, so the serial check is what keeps the user's ticks and edited
// idea while the same result stands. The sets of question and prototype indexes must be emptied
// for a new result, since its positions mean other items.
void CodeDocsWizardState::prepare()
{
    if (!_run->result() || _run->resultSerial() == _prepared)
        return;
    _prepared = _run->resultSerial();
    const CodeDocsResult &result = *_run->result();
    _ideaText = result.doc(QStringLiteral("idea"));
    _offDocs.clear();
    for (const auto &[key, text] : result.docs)
        if (!blocked(key, _run->task()).isEmpty())
            _offDocs.insert(key);
    _offQuestions.clear();
    _offProtos.clear();
    _withComponents = !result.components.isEmpty();
    _withDesign = !result.prototypes.isEmpty() && !result.tokens.isEmpty();
}

// The block is asked again here, not only in prepare(), so a document that the run's task blocks
// later reads as unticked at once.
bool CodeDocsWizardState::docTicked(const QString &key) const
{
    return !_offDocs.contains(key) && blocked(key, _run->task()).isEmpty();
}

// Ticking a blocked document falls into the else branch and leaves it switched off.
void CodeDocsWizardState::setDocTicked(const QString &key, bool on)
{
    if (on && blocked(key, _run->task()).isEmpty())
        _offDocs.remove(key);
    else
        _offDocs.insert(key);
    Q_EMIT changed();
}

void CodeDocsWizardState::setQuestionTicked(int index, bool on)
{
    if (on)
        _offQuestions.remove(index);
    else
        _offQuestions.insert(index);
    Q_EMIT changed();
}

void CodeDocsWizardState::setProtoTicked(int index, bool on)
{
    if (on)
        _offProtos.remove(index);
    else
        _offProtos.insert(index);
    Q_EMIT changed();
}

void CodeDocsWizardState::setIdeaText(const QString &text)
{
    _ideaText = text;
    Q_EMIT changed();
}

void CodeDocsWizardState::setWithComponents(bool on)
{
    _withComponents = on;
    Q_EMIT changed();
}

void CodeDocsWizardState::setWithDesign(bool on)
{
    _withDesign = on;
    Q_EMIT changed();
}

// Without a result the choice is empty, so canSave() is false as long as an empty choice counts 0.
CodeDocsChoice CodeDocsWizardState::choice() const
{
    CodeDocsChoice choice;
    if (!_run->result())
        return choice;
    const CodeDocsResult &result = *_run->result();
    for (const auto &[key, text] : result.docs) {
        if (!docTicked(key))
            continue;
        // The idea goes out as the user edited it, the others as the run wrote them. An idea of
        // spaces alone trims to nothing and is left out even when ticked.
        const QString kept = key == QLatin1String("idea") ? _ideaText.trimmed() : text;
        if (!kept.isEmpty())
            choice.docs.append({key, kept});
    }
    for (int i = 0; i < result.questions.size(); ++i)
        if (!_offQuestions.contains(i))
            choice.questions << result.questions.at(i);
    choice.components = _withComponents && !result.components.isEmpty();
    for (int i = 0; i < result.prototypes.size(); ++i)
        if (!_offProtos.contains(i))
            choice.prototypes.insert(i);
    // Switching off every prototype also drops the designs, whatever the design tick says.
    choice.designs = _withDesign && !choice.prototypes.isEmpty();
    return choice;
}

QString CodeDocsWizardState::startText() const
{
    return _run->stage() == CodeDocsStage::failed ? QStringLiteral("Разобрать заново")
                                                  : QStringLiteral("Разобрать код");
}

QString CodeDocsWizardState::saveText() const
{
    return QStringLiteral("Записать отмеченное (%1)").arg(choice().count());
}

// Only a failed run is cleared. In any other stage the dialog closes and the run keeps its state
// for the next one.
void CodeDocsWizardState::cancel()
{
    if (_run->stage() == CodeDocsStage::failed)
        _run->clear();
    Q_EMIT closeRequested();
}

void CodeDocsWizardState::start(const QString &engine)
{
    if (!canStart())
        return;
    // The run, not this state, is the object passed along with the task, in keeping with a job
    // that outlives the dialog.
    detach(_run->start(_folder, engine), _run.data(), QStringLiteral("documents from code"));
}

void CodeDocsWizardState::stop()
{
    detach(_run->stop(), _run.data(), QStringLiteral("documents from code stop"));
}

void CodeDocsWizardState::discard()
{
    _run->clear();
    Q_EMIT closeRequested();
}

void CodeDocsWizardState::save(const QString &engine)
{
    if (!canSave())
        return;
    detach(_run->save(choice(), engine), _run.data(), QStringLiteral("documents from code save"));
}

void CodeDocsWizardState::finish()
{
    _run->clear();
    Q_EMIT closeRequested();
}
