#include "services/git_sync/git_sync_hooks.h"

#include "core/test_resets.h"

CodingActivity::~CodingActivity() = default;
ExpressActivity::~ExpressActivity() = default;
FullReviewActivity::~FullReviewActivity() = default;
DocsCopy::~DocsCopy() = default;
DesignSkills::~DesignSkills() = default;

namespace {
CodingActivity *g_coding = nullptr;
ExpressActivity *g_express = nullptr;
FullReviewActivity *g_review = nullptr;
DocsCopy *g_docs = nullptr;
DesignSkills *g_skills = nullptr;

template<typename T>
void put(T *&slot, T *provider)
{
    if (slot == provider)
        return;
    slot = provider;
    Q_EMIT GitSyncHooks::instance()->changed();
}
} // namespace

GitSyncHooks *GitSyncHooks::instance()
{
    static GitSyncHooks *hooks = [] {
        TestResets::add(QStringLiteral("GitSyncHooks"), [] { GitSyncHooks::resetForTests(); });
        return new GitSyncHooks;
    }();
    return hooks;
}

void GitSyncHooks::setCoding(CodingActivity *provider)
{
    put(g_coding, provider);
}

void GitSyncHooks::setExpress(ExpressActivity *provider)
{
    put(g_express, provider);
}

void GitSyncHooks::setFullReview(FullReviewActivity *provider)
{
    put(g_review, provider);
}

void GitSyncHooks::setDocs(DocsCopy *provider)
{
    put(g_docs, provider);
}

void GitSyncHooks::setDesignSkills(DesignSkills *provider)
{
    put(g_skills, provider);
}

CodingActivity *GitSyncHooks::coding()
{
    return g_coding;
}

ExpressActivity *GitSyncHooks::express()
{
    return g_express;
}

FullReviewActivity *GitSyncHooks::fullReview()
{
    return g_review;
}

DocsCopy *GitSyncHooks::docs()
{
    return g_docs;
}

DesignSkills *GitSyncHooks::designSkills()
{
    return g_skills;
}

bool GitSyncHooks::writingFor(const QString &projectId)
{
    return g_coding && g_coding->writingFor(projectId);
}

bool GitSyncHooks::busyFor(const QString &projectId)
{
    return g_coding && g_coding->busyFor(projectId);
}

bool GitSyncHooks::expressRunning(const QString &projectId)
{
    return g_express && g_express->buildRunning(projectId);
}

bool GitSyncHooks::fullReviewRunning(const QString &projectId)
{
    return g_review && g_review->runningFor(projectId);
}

void GitSyncHooks::resetForTests()
{
    g_coding = nullptr;
    g_express = nullptr;
    g_review = nullptr;
    g_docs = nullptr;
    g_skills = nullptr;
}
