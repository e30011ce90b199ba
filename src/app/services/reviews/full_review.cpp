/*
 * Compares a project's code with its requirements through the local agent and submits the merged
 * outcome. run() refuses overlap, calls work() and turns a thrown Stop or other error into _error.
 * work() goes part by part: fetch a task, clear the old result file, run the agent, read and parse
 * what it wrote, fold it into lists, summaries and a verdict. The HEAD commit is read before and
 * after the parts, and a difference discards everything. Nothing is submitted until the last part
 * is done.
 */
#include "services/reviews/full_review.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/folder_links.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_reviews.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FullReview *shared = nullptr;

// A stop of the run with its finished message.
class Stop : public std::exception
{
public:
    explicit Stop(QString message) : _message(std::move(message)), _bytes(_message.toUtf8()) {}
    const char *what() const noexcept override { return _bytes.constData(); }
    QString message() const { return _message; }

private:
    // Declared before _bytes, because members are initialised in this order and _bytes is built
    // from _message; the constructor's parameter has been moved from by then.
    QString _message;
    QByteArray _bytes;
};

// `other` is the rank of an unlisted word, so each caller decides how much it weighs.
int rankOf(const QString &verdict, int other)
{
    if (verdict == QLatin1String("ok"))
        return 0;
    if (verdict == QLatin1String("warnings"))
        return 1;
    if (verdict == QLatin1String("concerns"))
        return 2;
    return other;
}

// Gives the commit hash, or an empty string for an exception, a failed outcome or a non-zero exit
// code. Two empty answers compare equal in work(), so a folder without a repository gets through
// with an empty commit.
QCoro::Task<QString> head(QString folder)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("git");
    spec.arguments = {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"), QStringLiteral("HEAD")};
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    spec.program = ChildProcess::resolveProgram(spec.program, env);
    spec.environment = env;
    spec.timeout = std::chrono::seconds(30);
    try {
        auto running = ChildProcess::run(std::move(spec));
        const ProcessOutcome outcome = co_await std::move(running);
        if (!outcome.ok() || outcome.exitCode != 0)
            co_return QString();
        co_return outcome.stdoutText().trimmed();
    } catch (...) {
        co_return QString();
    }
}

// The result file inside the folder, or a stop when the path leads out.
QString resultPath(const QString &folder, const QString &relative)
{
    const Stop outside(QStringLiteral("Платформа указала путь вне папки проекта: ") + relative);
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1Char('~')))
        throw outside;
    // Empty parts are dropped, so "out//r.json" becomes out and r.json; ".." is refused only as a
    // whole segment, so "a..b" passes.
    const QStringList segments = QDir::fromNativeSeparators(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.contains(QStringLiteral("..")))
        throw outside;
    if (FolderLinks::linkOut(folder, segments.join(QLatin1Char('/'))))
        throw outside;
    // No link on the way at all: the file itself and every existing folder before it.
    QString path = folder;
    for (const QString &segment : segments) {
        path += QLatin1Char('/') + segment;
        const QFileInfo info(path);
        // Tested before exists(), which follows links: a dangling link would look missing and end
        // the walk unnoticed.
        if (info.isSymLink())
            throw outside;
        if (!info.exists())
            break;
    }
    return QDir(folder).filePath(segments.join(QLatin1Char('/')));
}

// The text of a regular file; none when missing; a stop for anything else.
std::optional<QString> readResult(const QString &path)
{
    // O_NOFOLLOW makes a link in the last place fail to open, and O_NONBLOCK keeps a FIFO from
    // hanging the call. The type is then checked on the descriptor, so the checked file is the one
    // read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw Stop(QStringLiteral("Агент записал результат не по форме — повторите сверку"));
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Stop(QStringLiteral("Агент записал результат не по форме — повторите сверку"));
    }
    QFile file;
    // After a successful open, AutoCloseHandle makes QFile close the descriptor; on failure it is
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Stop(QStringLiteral("Не удалось прочитать результат сверки: ") + path);
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw Stop(QStringLiteral("Агент записал результат не по форме — повторите сверку"));
    return text;
}

} // namespace

FullReview::FullReview()
{
    connect(AgentRunner::instance(), &AgentRunner::changed, this, [this] {
        if (_running)
            emit changed();
    });
}

FullReview *FullReview::instance()
{
    if (!shared) {
        shared = new FullReview;
        TestResets::add(QStringLiteral("full review"), &FullReview::resetForTests);
    }
    return shared;
}

void FullReview::resetForTests()
{
    delete shared;
    shared = nullptr;
}

QStringList FullReview::log() const
{
    return _running ? AgentRunner::instance()->lines() : QStringList();
}

// Accepts an answer wrapped in a code fence or in prose. When a fence marked json precedes the
// object, the three backticks, the letters and the white space are skipped, then the closing fence
// is cut.
std::optional<QJsonObject> FullReview::parseResult(const QString &given)
{
    QStringView text = QStringView(given).trimmed();
    if (text.startsWith(QLatin1String("```"))) {
        qsizetype i = 3;
        while (i < text.size() && text.at(i).isLetter())
            ++i;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        text = text.mid(i);
        if (text.endsWith(QLatin1String("```")))
            text.chop(3);
    }
    // The span from the first to the last brace is parsed: in Done: {"a":1}. open is 6 and close
    // 12, giving the 7 characters {"a":1}.
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QCoro::Task<bool> FullReview::run(Project project)
{
    const CoGuard guard(this);
    // The runner may be busy with a run not started here, hence both tests. A refusal sets _error
    // but leaves the earlier _result.
    if (_running || AgentRunner::instance()->running()) {
        _error = QStringLiteral("Агент уже занят — дождитесь, пока он закончит");
        emit changed();
        co_return false;
    }
    _project = project.id;
    _result.reset();
    _running = true;
    _error.clear();
    emit changed();
    std::optional<QString> error;
    try {
        auto working = work(project);
        co_await guard(working);
    } catch (const ContextGone &) {
        throw;
    } catch (const Stop &stop) {
        error = stop.message();
    } catch (...) {
        error = errorText(std::current_exception());
    }
    guard.check();
    _part.clear();
    _running = false;
    if (error) {
        _result.reset();
        _error = error->isEmpty() ? QStringLiteral("Сверка не удалась") : *error;
    }
    emit changed();
    co_return !error;
}

QCoro::Task<void> FullReview::work(Project project)
{
    const CoGuard guard(this);
    const QString folder = AppSettings::instance()->syncDir(project.id);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw Stop(QStringLiteral("Папка проекта не выбрана — синхронизируйте файлы проекта во вкладке «Файлы»"));
    auto fetching = NolvaApi::fullReviewTask(project.id, 0);
    QJsonObject task = co_await guard(fetching);
    // Compared strictly with a JSON true: a missing key, null or 1 stops the run as well.
    if (task.value(QLatin1String("has_registry")) != QJsonValue(true))
        throw Stop(QStringLiteral("Реестра требований ещё нет — его строит подготовка к разработке"));
    const QJsonValue partsValue = task.value(QLatin1String("parts"));
    // Kept within 1 to 1000: 0 becomes 1, 5000 becomes 1000, and a value that is not a number
    // gives 1.
    const int parts = partsValue.isDouble() ? int(std::clamp<qint64>(json_read::integer(partsValue, 1), 1, 1000)) : 1;

    auto reading = head(folder);
    const QString startHead = co_await guard(reading);

    QString verdict = QStringLiteral("ok");
    static const char *const listKeys[] = {"requirements", "tasks", "spec_deviations", "risks"};
    QJsonArray lists[4];
    QStringList summaries;
    for (int i = 0; i < parts; ++i) {
        _part = parts >= 2 ? QStringLiteral("часть %1 из %2").arg(QString::number(i + 1), QString::number(parts))
                           : QString();
        emit changed();
        // Part 0 was fetched above to learn the number of parts, so only later parts are requested
        // here.
        if (i > 0) {
            auto next = NolvaApi::fullReviewTask(project.id, i);
            task = co_await guard(next);
        }
        const QString output = json_read::text(task.value(QLatin1String("output_path")));
        const QString path = resultPath(folder, output);
        // Removing the old file means that one found after the run was written during it; without
        // this, an agent that wrote nothing would pass with an earlier result.
        if (QFileInfo(path).exists()) {
            if (QFileInfo(path).isDir() || !QFile::remove(path))
                throw Stop(QStringLiteral("Не удалось удалить прежний результат сверки: ") + output);
        }
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw Stop(QStringLiteral("Не удалось создать папку результата сверки: ") + output);
        QString label = QStringLiteral("Сверка кода · ") + project.name;
        if (!_part.isEmpty())
            label += QStringLiteral(" · ") + _part;
        AgentRunner *runner = AgentRunner::instance();
        auto running = runner->run(json_read::text(task.value(QLatin1String("prompt"))), folder, label,
                                   QStringLiteral("coding"));
        const bool done = co_await guard(running);
        if (!done)
            throw Stop(runner->error().isEmpty() ? QStringLiteral("Агент не закончил сверку") : runner->error());
        // The agent may have put a link in place of the file meanwhile.
        resultPath(folder, output);
        const std::optional<QString> text = readResult(path);
        if (!text)
            throw Stop(QStringLiteral("Агент закончил, но не записал результат сверки"));
        const std::optional<QJsonObject> result = parseResult(*text);
        if (!result)
            throw Stop(QStringLiteral("Агент записал результат не по форме — повторите сверку"));
        for (int k = 0; k < 4; ++k) {
            // An absent key adds nothing, but a null is not undefined and stops the run as not
            // being a list.
            const QJsonValue value = result->value(QLatin1String(listKeys[k]));
            if (value.isUndefined())
                continue;
            if (!value.isArray())
                throw Stop(QStringLiteral("Агент записал результат не по форме: «%1» — не список")
                               .arg(QLatin1String(listKeys[k])));
            for (const QJsonValue &item : value.toArray())
                lists[k].append(item);
        }
        const QString summary = json_read::text(result->value(QLatin1String("summary_md"))).trimmed();
        if (!summary.isEmpty())
            summaries << summary;
        const QJsonValue partVerdict = result->value(QLatin1String("verdict"));
        const QString partText = partVerdict.isUndefined() ? QStringLiteral("warnings") : json_read::text(partVerdict);
        // A higher rank replaces the running verdict; equal ranks keep it. An unlisted word ranks
        // 1 as a part's verdict but 0 as the running one: after "ok", "foo" is taken (1 over 0),
        // and a following "warnings" replaces it (1 over 0).
        if (rankOf(partText, 1) > rankOf(verdict, 0))
            verdict = partText;
    }
    _part.clear();
    auto reread = head(folder);
    const QString endHead = co_await guard(reread);
    // A moved HEAD would leave the parts judged against different code under one commit, so the
    // whole run is dropped before anything is submitted.
    if (endHead != startHead)
        throw Stop(QStringLiteral("Код в папке изменился во время сверки — запустите сверку снова"));
    QJsonObject merged;
    merged.insert(QStringLiteral("verdict"), verdict);
    merged.insert(QStringLiteral("summary_md"), summaries.join(QStringLiteral("\n\n")));
    for (int k = 0; k < 4; ++k)
        merged.insert(QLatin1String(listKeys[k]), lists[k]);
    merged.insert(QStringLiteral("commit"), endHead);
    auto posting = NolvaApi::submitFullReview(project.id, merged);
    const QJsonObject answer = co_await guard(posting);
    // Set last: a failed submission throws before this, and run() reports the error with no
    // result.
    _result = answer;
}
