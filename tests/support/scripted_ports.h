/*
 * Lets a test play the prototype engine, the voice service and the interviews service. A call from
 * the program reaches an override, which forwards to the matching std::function when it is set and
 * otherwise returns an empty value, does nothing or falls back to the base class. The build, retry
 * and revise calls are the exception: they invoke their function unchecked, so buildsMockups() or
 * buildsDesigns() has to be true first. Each install() gives ownership to Ports and returns a raw
 * pointer, through which the test sets answers and reads what was recorded.
 */
#pragma once
// Ports filled by a test: each answer is a function the test sets (unset:
// the port's "nothing"), and `install()` puts a fresh one in place.
#include "core/ports.h"
#include "services/ports/interviews.h"
#include "services/ports/prototype_engine.h"
#include "services/ports/voice.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ScriptedPrototypeEngine : public PrototypeEngine
{
public:
    // A half builds only when its state and both operations are given.
    struct Mockups
    {
        // Doubles as a switch: while it is unset, buildsMockups() is false and mockupBuilding()
        // answers false for any component.
        std::function<bool(const QString &project, const QString &component)> building;
        std::function<std::optional<MockupBuildState>(const QString &project, const QString &component)> buildOf;
        std::function<bool(const QString &project, const QString &component, const QString &draft)> canRetrySemantic;
        // Takes its arguments by value because a coroutine may outlive the caller's variables, so
        // references could dangle at the first suspension.
        std::function<QCoro::Task<QString>(Project project, QString component, QString basedOn, int changes,
                                           QString note)>
            build;
        std::function<QCoro::Task<QString>(Project project, QString component, QString draft)> retrySemantic;
        std::function<bool(const QString &project, const QString &component, const QString &shown)> retireSemantic;
    };
    struct Designs
    {
        // As with mockups, leaving this unset makes buildsDesigns() false even if buildVariants
        // and revise are given.
        std::function<bool(const QString &project, const QString &component)> building;
        std::function<QStringList(const QString &project, const QString &component)> errors;
        std::function<QString(const QString &project, const QString &component)> stage;
        std::function<QCoro::Task<QStringList>(Project project, QString component, QString mockup,
                                               QStringList variants)>
            buildVariants;
        std::function<QCoro::Task<QString>(Project project, QJsonObject design, QString mockup)> revise;
    };
    using Work = std::function<WorkState(const QString &projectId)>;
    using Services = std::function<QList<RuntimeService>(const Project &project)>;

    Mockups mockups;
    Designs designs;
    Work prototype, design, promo;
    Services viewers, builds;
    // What viewerProject() answers. The test sets it to pretend that a viewer is open, and
    // closeViewer() empties it again.
    QString served;
    int closed = 0;
    std::function<QCoro::Task<void>(QString projectId, QString folder)> skills;
    std::function<QStringList(Builds builds)> working;
    QList<Builds> stopped; // every stopAll, in order

    static ScriptedPrototypeEngine *install()
    {
        auto engine = std::make_unique<ScriptedPrototypeEngine>();
        // Taken before the move, since the unique_ptr is empty afterwards. The pointer does not
        // own the engine and is valid for as long as the installed port lives.
        ScriptedPrototypeEngine *raw = engine.get();
        Ports::install<PrototypeEngine>(std::move(engine));
        return raw;
    }
    // The installed one, installed when absent.
    static ScriptedPrototypeEngine *current()
    {
        // The cast gives null both when no engine is installed and when the installed one is of
        // another class. In either case a fresh scripted engine takes its place, with none of its
        // functions set.
        auto *engine = dynamic_cast<ScriptedPrototypeEngine *>(Ports::get<PrototypeEngine>());
        return engine ? engine : install();
    }

    // canRetrySemantic, buildOf and retireSemantic are not required here, because their overrides
    // have an answer of their own when unset.
    bool buildsMockups() const override { return mockups.building && mockups.build && mockups.retrySemantic; }
    bool mockupBuilding(const QString &p, const QString &c) const override
    {
        return mockups.building && mockups.building(p, c);
    }
    std::optional<MockupBuildState> mockupBuild(const QString &p, const QString &c) const override
    {
        return mockups.buildOf ? mockups.buildOf(p, c) : std::nullopt;
    }
    bool canRetryCritic(const QString &p, const QString &c, const QString &draft) const override
    {
        return mockups.canRetrySemantic && mockups.canRetrySemantic(p, c, draft);
    }
    bool retireSemanticReview(const QString &p, const QString &c, const QString &shown) override
    {
        return mockups.retireSemantic && mockups.retireSemantic(p, c, shown);
    }
    QCoro::Task<QString> buildMockup(Project p, QString c, QString basedOn, int changes, QString note) override
    {
        // An empty std::function throws std::bad_function_call when called, so a test that reaches
        // this must have set mockups.build.
        return mockups.build(std::move(p), std::move(c), std::move(basedOn), changes, std::move(note));
    }
    QCoro::Task<QString> retryCritic(Project p, QString c, QString draft) override
    {
        return mockups.retrySemantic(std::move(p), std::move(c), std::move(draft));
    }
    bool buildsDesigns() const override { return designs.building && designs.buildVariants && designs.revise; }
    bool designBuilding(const QString &p, const QString &c) const override
    {
        return designs.building && designs.building(p, c);
    }
    QStringList designErrors(const QString &p, const QString &c) const override
    {
        return designs.errors ? designs.errors(p, c) : QStringList();
    }
    QString designStage(const QString &p, const QString &c) const override
    {
        return designs.stage ? designs.stage(p, c) : QString();
    }
    QCoro::Task<QStringList> buildDesignVariants(Project p, QString c, QString mockup, QStringList variants) override
    {
        // Needs designs.buildVariants to be set. There is no empty task to fall back on, unlike
        // the plain queries above.
        return designs.buildVariants(std::move(p), std::move(c), std::move(mockup), std::move(variants));
    }
    QCoro::Task<QString> reviseDesign(Project p, QJsonObject d, QString mockup) override
    {
        return designs.revise(std::move(p), std::move(d), std::move(mockup));
    }
    WorkState prototypeWork(const QString &id) const override { return prototype ? prototype(id) : WorkState(); }
    WorkState designWork(const QString &id) const override { return design ? design(id) : WorkState(); }
    WorkState promoWork(const QString &id) const override { return promo ? promo(id) : WorkState(); }
    QList<RuntimeService> viewerServices(const Project &p) const override
    {
        return viewers ? viewers(p) : QList<RuntimeService>();
    }
    QList<RuntimeService> buildServices(const Project &p) const override
    {
        return builds ? builds(p) : QList<RuntimeService>();
    }
    QString viewerProject() const override { return served; }
    void closeViewer() override
    {
        // Counts each call, also when no viewer was open, so a test can tell a repeated close from
        // a single one.
        ++closed;
        served.clear();
    }
    QStringList workingNow(Builds b) const override { return working ? working(b) : QStringList(); }
    QCoro::Task<void> stopAll(Builds b) override
    {
        // Recorded before the base class runs, so the request is visible to the test even while
        // the returned task is unfinished.
        stopped << b;
        return PrototypeEngine::stopAll(b);
    }
    QCoro::Task<void> writeDesignSkills(QString projectId, QString folder) override
    {
        // Without a script the base class does the work, so this differs from the queries, which
        // answer with an empty value.
        if (skills)
            return skills(std::move(projectId), std::move(folder));
        return PrototypeEngine::writeDesignSkills(std::move(projectId), std::move(folder));
    }
};

class ScriptedVoice : public Voice
{
public:
    std::function<QCoro::Task<QString>(QString file, std::function<void(double)> progress)> transcriber;
    std::function<void(const QString &file)> repair;
    std::function<bool(const QString &projectId)> pending, conference;
    QString meeting;
    bool recorder = false, joined = false, queue = false;
    // Grows together with `whole`: entry i of both lists belongs to the same onMeetingSignal()
    // call.
    QStringList frames;       // the types of the meeting's signalling frames, in order
    QList<QJsonObject> whole; // the frames themselves

    static ScriptedVoice *install()
    {
        auto voice = std::make_unique<ScriptedVoice>();
        ScriptedVoice *raw = voice.get();
        Ports::install<Voice>(std::move(voice));
        return raw;
    }

    QCoro::Task<QString> transcribe(QString file, std::function<void(double)> progress) override
    {
        // This method is no coroutine itself: it passes on the task of the script, or that of
        // nothing(), for the caller to await.
        if (transcriber)
            return transcriber(std::move(file), std::move(progress));
        return nothing();
    }
    void repairRecording(const QString &file) override
    {
        if (repair)
            repair(file);
    }
    // The test for a set function comes first and short-circuits, so an unset one means false
    // rather than an exception.
    bool transcriptionPending(const QString &id) const override { return pending && pending(id); }
    bool recordingInterview() const override { return recorder; }
    bool inConference() const override { return joined; }
    bool transcribing() const override { return queue; }
    QString meetingProject() const override { return meeting; }
    void onMeetingSignal(const QString &type, const QJsonObject &frame) override
    {
        frames << type;
        whole << frame;
    }
    bool conferenceLive(const QString &id) const override { return conference && conference(id); }

private:
    // A coroutine so that an unset transcriber still yields a real task, one that finishes with an
    // empty string.
    static QCoro::Task<QString> nothing() { co_return QString(); }
};

class ScriptedInterviews : public Interviews
{
public:
    // Both are asked with a project id on each call, so a test can change the answer between calls
    // or give projects different ones.
    std::function<bool(const QString &projectId)> recordingOf, callOf;

    static ScriptedInterviews *install()
    {
        auto interviews = std::make_unique<ScriptedInterviews>();
        ScriptedInterviews *raw = interviews.get();
        Ports::install<Interviews>(std::move(interviews));
        return raw;
    }
    bool recording(const QString &id) const override { return recordingOf && recordingOf(id); }
    bool kelraCall(const QString &id) const override { return callOf && callOf(id); }
};
