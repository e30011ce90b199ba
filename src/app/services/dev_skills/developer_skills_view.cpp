/*
 * Backs the skills dialog by running one store action at a time and keeping what the dialog shows:
 * skill list, busy flag, failure flag and message. Load, save, remove, import, backup and restore
 * each wrap their work in a step and hand it to operation(), which refuses a second step while one
 * runs. After the step it lists the current place again, so the shown skills follow the disk even
 * when the step failed. Backup and restore set their success text only after operation() has
 * returned, because it clears the message when it starts.
 */
#include "services/dev_skills/developer_skills_view.h"

#include "core/app_settings.h"
#include "core/app_settings_keys.h"
#include "core/async.h"
#include "core/native_picker.h"
#include "core/state_error.h"
#include "services/api/error_text.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DeveloperSkillsView::DeveloperSkillsView(QString projectDir, QObject *parent)
    : QObject(parent), _projectDir(std::move(projectDir)), _globalView(_projectDir.isEmpty())
{
    // signedIn() reads the token from the settings on each call and no field mirrors it, so this
    // signal is what tells listeners that the answer may have changed.
    connect(AppSettings::instance(), &AppSettings::keyChanged, this, [this](const QString &key) {
        if (key == AppSettings::instance()->keyOf(SettingKey::Token))
            Q_EMIT changed();
    });
}

QString DeveloperSkillsView::folder() const
{
    try {
        return _store.folder(dir());
    } catch (const StateError &) {
        return {};
    }
}

bool DeveloperSkillsView::signedIn() const
{
    return !AppSettings::instance()->token().isEmpty();
}

// The closure is taken by value and so lives in this coroutine's frame. The step's coroutine reads
// its captures through that closure, which must therefore outlive the step.
QCoro::Task<bool> DeveloperSkillsView::operation(std::function<QCoro::Task<void>()> step)
{
    if (_busy)
        co_return false;
    const CoGuard guard(this);
    _busy = true;
    _failed = false;
    _message.clear();
    Q_EMIT changed();
    QString error;
    try {
        auto stepping = step();
        co_await guard(stepping);
    } catch (...) {
        error = errorText(std::current_exception());
    }
    // The catch above takes every exception, so the guard is checked again before any member is
    // touched; the same holds after the listing.
    guard.check();
    QList<SkillEntry> skills;
    bool listed = false;
    try {
        auto listing = _store.list(dir());
        skills = co_await guard(listing);
        listed = true;
    } catch (...) {
        // The step's own error wins; a listing failure is reported only when the step succeeded.
        if (error.isEmpty())
            error = errorText(std::current_exception());
    }
    guard.check();
    // A failed listing leaves the previous skills in place instead of showing an empty list.
    if (listed)
        _skills = skills;
    if (!error.isEmpty()) {
        _failed = true;
        _message = error;
    }
    _busy = false;
    Q_EMIT changed();
    co_return error.isEmpty();
}

QCoro::Task<void> DeveloperSkillsView::load()
{
    // The empty step makes the listing that operation() does afterwards the whole job.
    auto running = operation([]() -> QCoro::Task<void> { co_return; });
    co_await std::move(running);
}

QCoro::Task<void> DeveloperSkillsView::setGlobalView(bool global)
{
    if (_busy || !inProject() || global == _globalView)
        co_return;
    _globalView = global;
    // Cleared before loading because operation() keeps the old list when listing fails, which
    // would show one place's skills under the other.
    _skills.clear();
    Q_EMIT changed();
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> DeveloperSkillsView::save(QString markdown, SkillScope scope, bool overwrite)
{
    // The store and the folder are copied, so the running step does not reach into this object.
    const DeveloperSkills store = _store;
    const QString where = dir();
    auto running = operation([=]() -> QCoro::Task<void> {
        // A text that yields no name is passed on with an empty slug; nothing is rejected here.
        auto saving
            = store.save(where, DeveloperSkills::nameOf(markdown).value_or(QString()), markdown, scope, overwrite);
        co_await std::move(saving);
    });
    co_await std::move(running);
}

QCoro::Task<void> DeveloperSkillsView::remove(SkillEntry skill)
{
    const DeveloperSkills store = _store;
    const QString where = dir();
    auto running = operation([=]() -> QCoro::Task<void> {
        auto removing = store.remove(where, skill);
        co_await std::move(removing);
    });
    co_await std::move(running);
}

QString DeveloperSkillsView::readImport(const QString &path)
{
    // Non-blocking, so a FIFO or a device cannot hold the program.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw StateError(
            QStringLiteral("Не удалось прочитать %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st
    {};
    // The check uses the open descriptor rather than the path, so it applies to the very file that
    // is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw StateError(QStringLiteral("Импортировать можно только обычный файл: %1").arg(path));
    }
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() <= importLimit) {
        // Asks for at most one byte past the limit, which tells a full file from an oversized one.
        // With 196,608 bytes read, the next request is 3,393: a file of 200,000 bytes passes and
        // one of 200,001 fails.
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(sizeof buffer, importLimit + 1 - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, since close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw StateError(
                QStringLiteral("Не удалось прочитать %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    if (bytes.size() > importLimit)
        throw StateError(QStringLiteral("Файл SKILL.md больше 200 КБ"));
    return QString::fromUtf8(bytes);
}

QCoro::Task<std::optional<QString>> DeveloperSkillsView::importFile()
{
    const CoGuard guard(this);
    std::optional<QString> text;
    auto running = operation([&text]() -> QCoro::Task<void> {
        auto picking = NativePicker::pickFile();
        const std::optional<QString> path = co_await std::move(picking);
        if (path)
            text = readImport(*path);
    });
    const bool done = co_await guard(running);
    // A cancelled picker still counts as a successful operation, so it ends below with no text and
    // no error message.
    if (!done)
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<void> DeveloperSkillsView::backup()
{
    const CoGuard guard(this);
    const DeveloperSkills store = _store;
    std::optional<QString> slug;
    auto running = operation([&slug, store]() -> QCoro::Task<void> {
        auto sending = store.backup();
        slug = co_await std::move(sending);
    });
    const bool done = co_await guard(running);
    // When the store gives no slug, no success text is set and the message stays empty.
    if (done && slug) {
        _message = QStringLiteral("Копия сохранена · %1").arg(*slug);
        Q_EMIT changed();
    }
}

QCoro::Task<std::optional<QStringList>> DeveloperSkillsView::restore(bool replace)
{
    const CoGuard guard(this);
    QStringList kept;
    auto running = operation([&kept, replace]() -> QCoro::Task<void> {
        auto restoring = DeveloperSkills::restoreAccount(replace);
        kept = co_await std::move(restoring);
    });
    const bool done = co_await guard(running);
    if (!done)
        co_return std::nullopt;
    if (replace) {
        _message = QStringLiteral("Глобальные навыки восстановлены из Gitea.");
        Q_EMIT changed();
    } else if (kept.isEmpty()) {
        // When local files were kept, neither branch sets a message; the returned list is what
        // tells the caller about them.
        _message = QStringLiteral("Проверили копию. Доступные навыки восстановлены.");
        Q_EMIT changed();
    }
    co_return kept;
}
