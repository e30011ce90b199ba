/*
 * Gathers probes registered by other services and asks them on demand; no activity text is stored
 * here. workingFor() and liveFor() turn the answers into one text, the first that applies.
 * Registering a probe or any listened-to signal leads to ping(), which folds a burst of calls into
 * one queued changed(), after which listeners can ask again.
 */
#include "core/project_activity.h"

#include "core/test_resets.h"

#include <QDebug>

namespace {
// Returns a reference to the pointer, so resetForTests() can clear the same variable that
// instance() fills, and the next instance() builds a new object.
ProjectActivity *&slot()
{
    static ProjectActivity *instance = nullptr;
    return instance;
}
} // namespace

ProjectActivity *ProjectActivity::instance()
{
    if (!slot()) {
        slot() = new ProjectActivity();
        TestResets::add(QStringLiteral("project activity"), [] { ProjectActivity::resetForTests(); });
    }
    return slot();
}

void ProjectActivity::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

void ProjectActivity::setStatusProbe(Status slot, StatusProbe probe)
{
    _status[slot] = std::move(probe);
    ping();
}

void ProjectActivity::setFlagProbe(Flag slot, FlagProbe probe)
{
    _flags[slot] = std::move(probe);
    ping();
}

QString ProjectActivity::status(Status slot, const QString &projectId) const
{
    const auto it = _status.find(slot);
    if (it == _status.end() || !it->second)
        return {};
    // A probe that throws counts as "nothing runs", so one failing service does not keep
    // workingFor() from asking the rest.
    try {
        return it->second(projectId);
    } catch (...) {
        qWarning() << "activity probe failed";
        return {};
    }
}

bool ProjectActivity::flag(Flag slot, const QString &projectId) const
{
    const auto it = _flags.find(slot);
    if (it == _flags.end() || !it->second)
        return false;
    try {
        return it->second(projectId);
    } catch (...) {
        qWarning() << "activity probe failed";
        return false;
    }
}

QString ProjectActivity::workingFor(const QString &projectId) const
{
    const QString coding = status(Status::Coding, projectId);
    if (!coding.isEmpty())
        return QStringLiteral("Кодинг: ") + coding;
    if (flag(Flag::PrototypeBuild, projectId))
        return QStringLiteral("Собирается прототип");
    if (flag(Flag::DesignBuild, projectId))
        return QStringLiteral("Верстаются макеты");
    const QString promo = status(Status::Promo, projectId);
    if (!promo.isEmpty())
        return QStringLiteral("Промо: ") + promo;
    const QString wizard = status(Status::Wizard, projectId);
    if (!wizard.isEmpty())
        return QStringLiteral("ИИ-мастер: ") + wizard;
    return {};
}

QString ProjectActivity::liveFor(const QString &projectId) const
{
    // Either conference flag is enough, and a conference hides an interview recording running at
    // the same time.
    if (flag(Flag::Conference, projectId) || flag(Flag::ConferenceRoom, projectId))
        return QStringLiteral("Идёт конференция");
    if (flag(Flag::InterviewRecording, projectId))
        return QStringLiteral("Идёт интервью");
    return {};
}

void ProjectActivity::ping()
{
    if (_scheduled)
        return;
    _scheduled = true;
    // At the end of this turn of the event loop, not after a time.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a ping() made by a listener schedules another
            // notification instead of being swallowed. Three pings before this runs give one
            // changed().
            _scheduled = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}
