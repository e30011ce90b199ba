#pragma once
// Every operation of the Nolva service, as static calls over the one request
// path. Results: QJsonObject for records, QList<QJsonObject> for "items"
// lists, QJsonValue for answers passed on unchanged. Failures are ApiError.
#include "models/interview_state.h"
#include "models/mockup.h"
#include "models/project.h"
#include "services/api/api_records.h"
#include "services/api/request_path.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class NolvaApi
{
public:
    NolvaApi() = delete;

    // ---- Sign-in (explicit server address, before anything is stored) ----
    static QCoro::Task<QString> login(QString baseUrl, QString email, QString password);
    static QCoro::Task<QString> issueToken(QString baseUrl, QString accessToken, QString tokenName);
    static QCoro::Task<bool> registrationOpen(QString baseUrl);
    static QCoro::Task<void> resendVerification(QString baseUrl, QString email);

    // ---- Account and notifications ----
    // Also reports the local UTC offset in the background when the stored one differs.
    static QCoro::Task<QJsonObject> me();
    static QCoro::Task<QJsonObject> myColors(QStringList keys);
    static QCoro::Task<QString> setMyColor(QString key, QString color);
    static QCoro::Task<QJsonObject> developerSkills();
    static QCoro::Task<QJsonObject> backupDeveloperSkills(QString revision, QJsonObject files);
    static QCoro::Task<QList<QJsonObject>> notifications();
    static QCoro::Task<QJsonValue> readNotifications();
    static QCoro::Task<QJsonObject> probeModel();
    // "UTC+03:00" for an offset of three hours.
    static QString utcOffsetName(int offsetSeconds);

    // ---- Workgroups and projects ----
    static QCoro::Task<QList<QJsonObject>> workgroups();
    static QCoro::Task<QList<QJsonObject>> workgroupProjects(QString workgroup);
    static QCoro::Task<QList<QJsonObject>> workgroupMembers(QString workgroup);
    // Never fails: an empty list when the teams can't be read.
    static QCoro::Task<QList<QJsonObject>> teams(QString workgroup);
    static QCoro::Task<QJsonObject> createProject(QString workgroup, QString name, QString slug, QString idea,
                                                  QString teamId, QString cloneFrom, QString flow);
    static QCoro::Task<QList<Project>> projects();
    static QCoro::Task<QJsonObject> project(QString project);
    static QCoro::Task<void> updateProject(QString project, QString name, QString description);
    static QCoro::Task<void> setStage(QString project, int stage);
    static QCoro::Task<QJsonObject> deleteProject(QString project, QString confirmation);

    // ---- Members and invitations ----
    static QCoro::Task<QList<QJsonObject>> members(QString project);
    static QCoro::Task<QJsonValue> setMember(QString project, QString userId, QString role, QString permission);
    static QCoro::Task<QJsonObject> attachMember(QString project, QString email, QString role);
    static QCoro::Task<QJsonValue> removeMember(QString project, QString member);
    static QCoro::Task<QList<QJsonObject>> projectInvites(QString project);
    static QCoro::Task<QJsonObject> inviteMember(QString project, QString email, QString role);
    static QCoro::Task<QJsonValue> revokeInvite(QString project, QString invitation);

    // ---- Project settings, gates and journal ----
    static QCoro::Task<QJsonObject> setFlow(QString project, QString flow);
    static QCoro::Task<QJsonObject> gates(QString project);
    static QCoro::Task<QJsonValue> setGatesOff(QString project, bool on);
    static QCoro::Task<QJsonValue> setExpressAgents(QString project, int agents);
    static QCoro::Task<QList<QJsonObject>> projectBusy(QString project);
    // Never fails: a journal event must not disturb the action it records.
    static QCoro::Task<void> appEvent(QString project, QString action, QString title = {});
    static QCoro::Task<QList<QJsonObject>> activity(QString project, ActivityFilters filters = {});

    // ---- Express builds ----
    static QCoro::Task<QJsonObject> express(QString project);
    static QCoro::Task<QJsonObject> expressBuildTask(QString project, int version);
    static QCoro::Task<QJsonObject> expressAuditTask(QString project);
    static QCoro::Task<QJsonObject> expressRevision(QString project, int version, QString revision);
    static QCoro::Task<QJsonObject> expressJournal(QString project, int version, int offset);
    static QCoro::Task<QList<QJsonObject>> expressActions(QString project);
    // Gives up after 15 s.
    static QCoro::Task<void> recordExpressAction(QString project, QJsonObject action, bool attempt = false);
    static QCoro::Task<QList<QJsonObject>> expressTaskQuestions(QString project, int version);
    static QCoro::Task<ExpressAnswerDelivery> expressTaskAnswerDelivery(QString project, int version);
    static QCoro::Task<QJsonValue> answerExpressTask(QString project, int version, QJsonObject question,
                                                     QString answer);
    static QCoro::Task<QJsonObject> expressNextVersion(QString project, QString changes);
    static QCoro::Task<QJsonValue> expressAddChanges(QString project, int version, QString changes);
    static QCoro::Task<QJsonObject> expressOperation(QString project, int version, QString operation, QJsonObject body);
    static QCoro::Task<QJsonObject> expressBuildStatus(QString project, int version, QJsonObject status,
                                                       QString report);
    static QCoro::Task<QJsonObject> expressFix(QString project, int version, QJsonObject acceptance,
                                               QString reviewOverride, QString commit, QString tag);
    static QCoro::Task<QJsonValue> expressTechAudit(QString project, int version);
    static QCoro::Task<QJsonValue> expressDecideAudit(QString project, int version, QJsonObject decisions);
    static QCoro::Task<QJsonValue> expressBrief(QString project, QString content = {});
    static QCoro::Task<QJsonValue> expressDrafts(QString project);
    static QCoro::Task<QJsonObject> expressDeploy(QString project);
    static QCoro::Task<QJsonObject> expressToClassic(QString project);
    // The build branch; nullopt when the service has no build access to give.
    // Gives up after 35 s with a 503 ApiError.
    static QCoro::Task<std::optional<QString>> expressBuildBranch(QString project);

    // ---- Repository ----
    static QCoro::Task<QJsonObject> repo(QString project);
    static QCoro::Task<void> createRepo(QString project);
    static QCoro::Task<QJsonObject> importRepo(QString project, QString url, QString username, QString token);
    static QCoro::Task<QJsonObject> moveToGitea(QString project);
    static QCoro::Task<QJsonObject> promoteToDev(QString project);
    static QCoro::Task<int> publishDocs(QString project);
    static QCoro::Task<QJsonObject> repoConnect(QString project);
    static QCoro::Task<QJsonObject> repoFlow(QString project);
    static QCoro::Task<QJsonObject> repoBranches(QString project);
    static QCoro::Task<QJsonObject> repoCommits(QString project, QString ref, int skip = 0);
    static QCoro::Task<QJsonObject> repoCommit(QString project, QString commit);
    static QCoro::Task<QList<QJsonObject>> repoPushes(QString project);
    static QCoro::Task<QJsonObject> repoPush(QString project, QString push);
    static QCoro::Task<QJsonObject> repoDiff(QString project, QString base, QString head, QString path,
                                             QString oldPath);
    static QCoro::Task<QString> issueGitToken();
    static QCoro::Task<QString> rotateGitKey();
    static QCoro::Task<QJsonObject> mergeInfo(QString project);
    static QCoro::Task<QJsonObject> mergeRequest(QString project, int number);
    static QCoro::Task<QJsonObject> openMergeRequest(QString project, QString sourceBranch, QString title);
    static QCoro::Task<QJsonObject> decideMergeRequest(QString project, int number, QString action, QString comment);
    static QCoro::Task<QJsonValue> commentMergeRequest(QString project, int number, QString text);
    static QCoro::Task<QJsonObject> releases(QString project);
    static QCoro::Task<QJsonObject> createRelease(QString project);
    static QCoro::Task<QJsonObject> shipRelease(QString project, QString release);

    // ---- Artifacts and product versions ----
    static QCoro::Task<QJsonObject> artifacts(QString project);
    static QCoro::Task<QJsonValue> patchArtifact(QString project, QString artifact, QJsonObject changes);
    static QCoro::Task<QJsonValue> deleteArtifact(QString project, QString artifact);
    static QCoro::Task<void> downloadArtifact(QString project, QString artifact, QString targetFile);
    static QCoro::Task<QJsonObject> createArtifactLink(QString project, QString artifact,
                                                       std::optional<QDateTime> expiresAt);
    static QCoro::Task<QJsonValue> patchArtifactLink(QString project, QString link, ArtifactLinkChange change = {});
    static QCoro::Task<QJsonObject> createArtifactVersion(QString project, QString label);
    static QCoro::Task<QJsonObject> uploadArtifact(QString project, QString version, QString file, QString kind,
                                                   ArtifactUploadOptions options = {});
    static QCoro::Task<QJsonObject> versionDocs(QString project, QString version);
    static QCoro::Task<QJsonObject> readVersionDoc(QString project, QString version, QString document);
    static QCoro::Task<QJsonObject> restoreVersionDocs(QString project, QString version, QStringList documentIds);
    static QCoro::Task<QJsonValue> buildArtifactVersion(QString project, QString version);
    static QCoro::Task<QJsonValue> tagArtifactVersion(QString project, QString version);
    static QCoro::Task<QJsonObject> previewVersion(QString project, QString version);
    static QCoro::Task<QJsonValue> dropPreview(QString project, QString version);
    static QCoro::Task<QJsonValue> switchDevToVersion(QString project, QString version);
    static QCoro::Task<QJsonObject> startPath(QString project, QString version, QString name);
    static QCoro::Task<QJsonValue> resetDevVersion(QString project);
    static QCoro::Task<QJsonObject> builds(QString project);
    static QCoro::Task<QJsonObject> runBuild(QString project, QString build);

    // ---- Hosting and environments ----
    static QCoro::Task<QJsonObject> createInfra(QString project);
    static QCoro::Task<QJsonObject> deploy(QString project);
    static QCoro::Task<QJsonObject> saveDeploy(QString project, QJsonObject manifest, QString sourceDoc);
    static QCoro::Task<QJsonObject> domains(QString project);
    static QCoro::Task<QJsonObject> addDomain(QString project, QString component, QString environment, QString host);
    static QCoro::Task<QJsonObject> checkDomain(QString project, QString domain);
    static QCoro::Task<QJsonValue> removeDomain(QString project, QString domain);
    static QCoro::Task<QList<QJsonObject>> services(QString project, QString environment);
    static QCoro::Task<QJsonObject> saveServices(QString project, QJsonArray services);
    static QCoro::Task<QJsonObject> dumpService(QString project, QString service, QString environment);
    static QCoro::Task<QJsonValue> rotateService(QString project, QString service, QString environment);
    static QCoro::Task<QJsonObject> jobs(QString project);
    static QCoro::Task<QList<QJsonObject>> saveJobs(QString project, QJsonArray jobs);
    static QCoro::Task<QJsonObject> runJob(QString project, QString job, QString environment);
    static QCoro::Task<QJsonValue> stopJob(QString project, QString run);
    // The run's log, piece by piece as it arrives.
    static QCoro::Task<void> jobLogs(QString project, QString run, std::function<void(const QString &)> onPiece);
    static QCoro::Task<QJsonObject> serverErrors(QString project);
    static QCoro::Task<void> serverErrorsSeen(QString project, QString environment);
    static QCoro::Task<QJsonObject> componentLog(QString project, QString environment, QString component);
    static QCoro::Task<QJsonObject> devEnvironment(QString project);
    static QCoro::Task<QList<QJsonObject>> toolchain(QString project);
    static QCoro::Task<QJsonObject> saveLocalRun(QString project, QString kind, QJsonObject settings);
    static QCoro::Task<QJsonObject> suggestLocalRun(QString project, QString kind, QString path);
    static QCoro::Task<QJsonObject> demoOverview(QString project);
    static QCoro::Task<QList<QJsonObject>> demoHosts(QString project, QJsonArray components);
    static QCoro::Task<QJsonObject> demoStart(QString project, QString demo, QString device, int localPort);
    static QCoro::Task<QJsonValue> demoStop(QString project, QString demo);

    // ---- Agent jobs, AI log, team chat, coding ----
    static QCoro::Task<QList<QJsonObject>> agentJobs(QString device);
    static QCoro::Task<QJsonObject> claimAgentJob(QString job);
    static QCoro::Task<QJsonValue> agentJobResult(QString job, QString error, QString text = {});
    static QCoro::Task<QList<QJsonObject>> aiLog(qint64 after, int limit);
    static QCoro::Task<QList<QJsonObject>> chatChannels(QString project);
    static QCoro::Task<QList<QJsonObject>> chat(QString project, QString channel);
    static QCoro::Task<QJsonValue> sendChat(QString project, QString text, QString channel);
    static QCoro::Task<QString> createChatChannel(QString project, QString kind, QStringList memberIds,
                                                  QString title = {});
    static QCoro::Task<QList<QJsonObject>> chatCommands(QString project);
    static QCoro::Task<void> downloadChatFile(QString project, QString file, QString targetFile);
    static QCoro::Task<QJsonObject> codingFlow(QString project);
    static QCoro::Task<QJsonObject> codingCommand(QString project, QString name, QString epic);
    static QCoro::Task<QJsonObject> submitEpicReview(QString project, QString epic, QJsonObject review);
    static QCoro::Task<QJsonObject> skipCodingCheck(QString project);
    static QCoro::Task<QJsonObject> skipCoding(QString project);

    // ---- Wizard, preparation, estimate, development components ----
    static QCoro::Task<QJsonObject> wizard(QString project);
    static QCoro::Task<QJsonObject> epics(QString project);
    static QCoro::Task<QJsonObject> task(QString project, QString task);
    static QCoro::Task<QList<QJsonObject>> prepQuestions(QString project);
    static QCoro::Task<QList<QJsonObject>> prepRuns(QString project);
    static QCoro::Task<QJsonValue> startPrep(QString project);
    static QCoro::Task<QJsonObject> suggestPrepOptions(QString project, QString question);
    static QCoro::Task<QJsonValue> askCustomerPrep(QString project, QString question, QString text);
    static QCoro::Task<QJsonValue> answerPrep(QString project, QString question, QString answer, QString option);
    static QCoro::Task<QJsonObject> estimate(QString project);
    static QCoro::Task<QJsonValue> generateEstimate(QString project);
    static QCoro::Task<QJsonObject> saveEstimate(QString project, QString estimate, double rate, QJsonArray rows);
    static QCoro::Task<QJsonValue> estimateAction(QString project, QString estimate, QString action);
    static QCoro::Task<QList<QJsonObject>> componentMockups(QString project);
    static QCoro::Task<QJsonValue> proposeComponents(QString project);
    static QCoro::Task<QJsonObject> approveAllComponents(QString project);
    // Creates the component when `id` is empty, else updates it.
    static QCoro::Task<QJsonObject> saveComponent(QString project, QJsonObject component, QString id);
    static QCoro::Task<QJsonValue> keepComponent(QString project, QString component);
    static QCoro::Task<QJsonValue> deleteComponent(QString project, QString component);

    // ---- Documents ----
    static QCoro::Task<QList<QJsonObject>> documents(QString project);
    static QCoro::Task<QJsonObject> document(QString project, QString document);
    static QCoro::Task<QList<QJsonObject>> documentVersions(QString project, QString document);
    static QCoro::Task<void> downloadDocument(QString project, QString document, QString targetFile);
    static QCoro::Task<QJsonObject> uploadDocument(QString project, QString file, QString title,
                                                   DocumentUploadOptions options = {});
    static QCoro::Task<QJsonObject> stageUpload(QString project, QString file, QString type, QString title,
                                                QString documentId = {});
    static QCoro::Task<QJsonObject> acceptUpload(QString project, QString upload);
    static QCoro::Task<QJsonValue> rejectUpload(QString project, QString upload);
    static QCoro::Task<QJsonValue> setDocStatus(QString project, QString document, QString status);
    static QCoro::Task<QJsonValue> signDocument(QString project, QString document);
    static QCoro::Task<void> setDocVisibility(QString project, QString document, bool clientVisible);
    static QCoro::Task<QJsonObject> updateDocumentText(QString project, QString document, QString contentMd);
    static QCoro::Task<QJsonValue> generateDocument(QString project, QString type);
    static QCoro::Task<QJsonObject> generateDocumentLocal(QString project, QString type);
    static QCoro::Task<QJsonObject> documentGenerated(QString project, QString document, QString content,
                                                      QString error);
    static QCoro::Task<QJsonValue> versionAudited(QString project, QString version, QString answer = {},
                                                  QString error = {});
    static QCoro::Task<QList<QJsonObject>> contradictions(QString project, QString document);
    static QCoro::Task<QList<QJsonObject>> decideContradiction(QString project, QString document, QString contradiction,
                                                               QString action, QString note, QString text = {});
    static QCoro::Task<QJsonObject> fixContradictionLocal(QString project, QString document, QString contradiction,
                                                          QString note);
    static QCoro::Task<QJsonObject> contradictionFixed(QString project, QString document, QString contradiction,
                                                       QString content, QString error, QStringList ids = {},
                                                       std::optional<int> baseVersion = std::nullopt);
    static QCoro::Task<QJsonObject> fixAllContradictions(QString project, QString document, bool local);
    static QCoro::Task<QJsonObject> saveZeroDocument(QString project, QString contentMd);

    // ---- The documentation copy ----
    static QCoro::Task<QJsonObject> docsManifest(QString project);
    static QCoro::Task<QByteArray> docsContent(QString project, QString path);
    static QCoro::Task<QJsonObject> docsChanges(QString project, QString documentId, int since);
    static QCoro::Task<QJsonObject> docsPathChanges(QString project, QString path, int since);
    static QCoro::Task<QJsonObject> docsImpact(QString project);
    static QCoro::Task<QJsonObject> submitDocsImpact(QString project, QJsonArray items);
    static QCoro::Task<QJsonObject> docsResetPreview(QString project);
    static QCoro::Task<QJsonObject> docsReset(QString project, QString confirmation);

    // ---- Materials, documents from code ----
    static QCoro::Task<QJsonObject> materials(QString project);
    static QCoro::Task<QJsonValue> restoreMaterial(QString project, QString material);
    static QCoro::Task<QString> analyzeMaterials(QString project, QStringList documentIds);
    static QCoro::Task<QJsonObject> applyMaterials(QString project, QString runId, QJsonObject decisions,
                                                   QJsonObject proposals);
    static QCoro::Task<QJsonObject> decideMaterialDraft(QString project, QString draft, bool accept);
    static QCoro::Task<QJsonValue> buildFromMaterials(QString project, QStringList types);
    static QCoro::Task<QJsonValue> interviewAfterMaterials(QString project);
    static QCoro::Task<QJsonObject> codeDocsTask(QString project);
    static QCoro::Task<QJsonObject> saveCodeDocs(QString project, QJsonObject docs, QJsonArray questions,
                                                 QJsonObject origin, QJsonArray components = {},
                                                 QJsonObject tokens = {});

    // ---- Critic ----
    static QCoro::Task<QJsonObject> criticOverview(QString project);
    static QCoro::Task<QJsonObject> critic(QString project, QString document);
    static QCoro::Task<QJsonObject> criticReview(QString project, QString document, bool force = false);
    static QCoro::Task<QJsonValue> criticCheck(QString project, QString review, QJsonArray findings);
    static QCoro::Task<QJsonValue> criticFix(QString project, QString review, QJsonArray findings, bool force = false);
    static QCoro::Task<QJsonValue> criticDecide(QString project, QString finding, QString action, QString reason = {},
                                                QString note = {}, QString question = {});
    static QCoro::Task<QJsonValue> criticAccept(QString project, QString proposal);
    static QCoro::Task<QJsonValue> criticReject(QString project, QString proposal);

    // ---- Change requests and requirements ----
    static QCoro::Task<QList<QJsonObject>> changes(QString project);
    static QCoro::Task<QJsonObject> change(QString project, QString change);
    static QCoro::Task<QJsonObject> createChange(QString project, QString text);
    static QCoro::Task<QJsonValue> retryChange(QString project, QString change);
    static QCoro::Task<QJsonValue> rejectChange(QString project, QString change);
    static QCoro::Task<QJsonValue> applyChange(QString project, QString change);
    static QCoro::Task<QJsonValue> changeTechAudit(QString project, QString change);
    static QCoro::Task<QJsonValue> decideChangeAudit(QString project, QString change, QJsonObject decisions);
    static QCoro::Task<QJsonValue> decideRequirement(QString project, QString requirement, QString decision,
                                                     QString note);

    // ---- Reviews, conclusions, independent code review ----
    static QCoro::Task<QList<QJsonObject>> reviews(QString project);
    static QCoro::Task<QJsonObject> fullReviewTask(QString project, int part = 0);
    static QCoro::Task<QJsonObject> submitFullReview(QString project, QJsonObject review);
    static QCoro::Task<QJsonObject> reviewConclusion(QString project);
    static QCoro::Task<QJsonValue> startConclusion(QString project);
    static QCoro::Task<QList<QJsonObject>> applyConclusion(QString project, QString conclusion, bool force = false);
    static QCoro::Task<QString> finishConclusion(QString project, QString conclusion, QString note);
    // A 404 answer gives {"mode": "off", "legacy": true}.
    static QCoro::Task<QJsonObject> codeReviewPolicy(QString project);
    static QCoro::Task<QJsonValue> setCodeReviewMode(QString project, QString mode);
    static QCoro::Task<QJsonObject> latestCodeReview(QString project, QString target, QString subject);
    static QCoro::Task<QJsonObject> startCodeReview(QString project, QString target, QString subject, QString ref,
                                                    QString commit);
    static QCoro::Task<QJsonObject> finishCodeReview(QString project, QString run, QJsonObject result);

    // ---- Interview ----
    static QCoro::Task<InterviewState> interview(QString project, QString session = {});
    static QCoro::Task<QJsonValue> retryInterviewStep(QString project, QString session = {});
    static QCoro::Task<QJsonValue> addMessage(QString project, QString text, QString session = {});
    static QCoro::Task<QJsonObject> interviewQuestionCount(QString project);
    static QCoro::Task<QJsonValue> answerQuestion(QString project, QString question, QString text);
    static QCoro::Task<void> answerWithFile(QString project, QString question, QString file, QString comment);
    static QCoro::Task<QJsonValue> askQuestion(QString project, QString question);
    static QCoro::Task<QJsonValue> dismissQuestion(QString project, QString question, QString reason);
    static QCoro::Task<QJsonValue> setInterviewScenario(QString project, QString scenarioId);
    static QCoro::Task<QJsonObject> interviewDigest(QString project);
    static QCoro::Task<QJsonValue> rebuildInterviewDigest(QString project);
    // "turn:<uuid>" or "document:<uuid>@<version>"; anything else fails before any request.
    static QCoro::Task<QJsonObject> interviewSource(QString project, QString reference);
    static QCoro::Task<QJsonObject> startKelraInterview(QString project, QString session);
    static QCoro::Task<QJsonObject> kelraInterviewLive(QString project, QString room, QString session);
    static QCoro::Task<QJsonObject> endKelraInterview(QString project, QString room, QString session);
    static QCoro::Task<QList<QJsonObject>> recordings(QString project);
    static QCoro::Task<void> downloadRecording(QString project, QString recording, QString targetFile);
    static QCoro::Task<QJsonValue> retryRecording(QString project, QString recording);
    static QCoro::Task<QJsonObject> uploadRecording(QString project, QString file, QString kind,
                                                    RecordingUploadOptions options = {});

    // ---- Conferences, kept videos, dictation ----
    static QCoro::Task<QList<QJsonObject>> conferences(QString project);
    static QCoro::Task<QString> createConference(QString project, QString title);
    static QCoro::Task<QJsonObject> joinConference(QString project, QString conference);
    static QCoro::Task<QJsonValue> leaveConference(QString project, QString conference);
    static QCoro::Task<QJsonValue> endConference(QString project, QString conference);
    static QCoro::Task<QJsonValue> inviteKelra(QString project, QString conference);
    static QCoro::Task<QJsonValue> dismissKelra(QString project, QString conference);
    static QCoro::Task<QJsonValue> startConferenceVideo(QString project, QString conference);
    static QCoro::Task<QJsonValue> stopConferenceVideo(QString project, QString conference);
    static QCoro::Task<QString> keepVideo(QString recording);
    // The recognised text; ApiError 422 when nothing was recognised.
    static QCoro::Task<QString> transcribeDictation(QString file, QString language);

    // ---- Stand-ups, teams, team tasks ----
    static QCoro::Task<QList<QJsonObject>> standupTeams();
    static QCoro::Task<QJsonObject> standupCalendar(QDateTime from, QDateTime to, QString team = {});
    static QCoro::Task<QJsonObject> standup(QString standup);
    static QCoro::Task<QJsonObject> standupTranscript(QString standup, qint64 after);
    static QCoro::Task<QByteArray> standupTrackAudio(QString standup, QString track, TrackAudioOptions options = {});
    static QCoro::Task<QJsonValue> cancelStandup(QString standup);
    static QCoro::Task<QJsonValue> leaveStandup(QString standup);
    static QCoro::Task<QJsonValue> endStandup(QString standup);
    static QCoro::Task<QJsonValue> inviteStandupKelra(QString standup);
    static QCoro::Task<QJsonValue> dismissStandupKelra(QString standup);
    static QCoro::Task<QJsonValue> startStandupVideo(QString standup);
    static QCoro::Task<QJsonValue> stopStandupVideo(QString standup);
    static QCoro::Task<QJsonObject> standupBoard(QString team);
    static QCoro::Task<QJsonValue> scheduleStandup(QString team, QJsonObject schedule);
    static QCoro::Task<QString> standupNow(QString team);
    static QCoro::Task<QJsonValue> createTeamTask(QString team, QJsonObject task);
    static QCoro::Task<QJsonObject> teamTask(QString task);
    static QCoro::Task<void> patchTeamTask(QString task, QJsonObject changes);
    static QCoro::Task<QJsonValue> deleteTeamTask(QString task);
    // `kind` "task" asks about a team task, anything else about a stand-up.
    static QCoro::Task<QJsonObject> askKelra(QString kind, QString subject, QString question, QJsonArray history);
    static QCoro::Task<QJsonObject> kelraRoom(QString kind, QString subject);

    // ---- Prototypes, pins, references ----
    static QCoro::Task<QList<Mockup>> mockups(QString project);
    static QCoro::Task<QJsonObject> mockup(QString project, QString mockup);
    static QCoro::Task<QString> mockupHtml(QString project, QString mockup);
    static QCoro::Task<QString> exportMockupHtml(QString project, QString mockup);
    static QCoro::Task<QJsonObject> mockupTask(QString project, QString component, QString basedOn = {},
                                               int changes = 0);
    static QCoro::Task<QJsonObject> createBlocksMockup(QString project, QString componentId, QJsonObject document,
                                                       QString title, QString basedOn = {}, QString note = {});
    static QCoro::Task<QJsonObject> reviseMockup(QString project, QString mockup, QJsonArray ops, QString note);
    static QCoro::Task<QJsonObject> editMockup(QString project, QString mockup, QJsonObject document);
    static QCoro::Task<void> updateManifest(QString project, QString mockup, QJsonObject manifest);
    static QCoro::Task<QJsonObject> approveMockup(QString project, QString mockup);
    static QCoro::Task<QJsonObject> reopenMockup(QString project, QString mockup);
    static QCoro::Task<QJsonValue> shareMockup(QString project, QString mockup);
    static QCoro::Task<void> deleteMockup(QString project, QString mockup);
    static QCoro::Task<QJsonValue> present(QString project, QString mockup, QString mode, QString screen);
    static QCoro::Task<QList<QJsonObject>> mockupHistory(QString project, QString mockup);
    static QCoro::Task<QList<QJsonObject>> mockupLinks(QString project, QString mockup);
    static QCoro::Task<QJsonObject> createMockupLink(QString project, QString mockup, bool allowNotes);
    static QCoro::Task<void> revokeMockupLink(QString project, QString mockup, QString link);
    static QCoro::Task<QJsonObject> addPin(QString project, QString mockup, QString kind, QString screen,
                                           QString target, QString text, double x = 0, double y = 0);
    static QCoro::Task<void> editPin(QString project, QString mockup, QString pin, QString text);
    static QCoro::Task<void> deletePin(QString project, QString mockup, QString pin);
    static QCoro::Task<QJsonValue> moderatePin(QString project, QString mockup, QString pin, QString status);
    static QCoro::Task<int> acceptNewPins(QString project, QString mockup);
    static QCoro::Task<QJsonObject> addRef(QString project, QString file, QString note, QString title);
    static QCoro::Task<void> downloadRef(QString project, QString ref, QString targetFile);

    // ---- Designs, briefs, design system, UI kit, promo ----
    static QCoro::Task<QList<QJsonObject>> designs(QString project, QString component = {});
    static QCoro::Task<QJsonObject> design(QString project, QString design);
    static QCoro::Task<void> deleteDesign(QString project, QString design);
    static QCoro::Task<QByteArray> designBundle(QString project, QString design);
    static QCoro::Task<QByteArray> designOffline(QString project, QString design);
    static QCoro::Task<QJsonObject> designTask(QString project, QString mockup, DesignTaskOptions options = {});
    static QCoro::Task<QJsonObject> uploadDesign(QString project, std::optional<int> reviewedBriefVersion,
                                                 QString batch, QString componentId, QString mockupId, QString note,
                                                 QString variant, QByteArray bundle, QString basedOn = {});
    static QCoro::Task<void> chooseDesign(QString project, QString design,
                                          std::optional<int> reviewedBriefVersion = std::nullopt,
                                          bool includeMockup = false);
    static QCoro::Task<QJsonObject> addDesignPin(QString project, QString design, QString screen, QString target,
                                                 QString text);
    static QCoro::Task<QList<QJsonObject>> designLinks(QString project, QString design);
    static QCoro::Task<QJsonObject> createDesignLink(QString project, QString design, bool allowNotes);
    static QCoro::Task<void> revokeDesignLink(QString project, QString link);
    static QCoro::Task<QJsonObject> designBrief(QString project, QString component = {});
    static QCoro::Task<QList<QJsonObject>> designBriefs(QString project);
    static QCoro::Task<QJsonObject> saveDesignBrief(QString project, QJsonObject brief, QString component = {});
    static QCoro::Task<void> approveDesignBrief(QString project, QString component = {});
    static QCoro::Task<QJsonObject> designBriefLink(QString project, QString component = {});
    static QCoro::Task<QJsonObject> addDesignRef(QString project, QString componentId, QString file, QString kind,
                                                 QString note);
    static QCoro::Task<void> downloadDesignRef(QString project, QString ref, QString targetFile);
    static QCoro::Task<void> deleteDesignRef(QString project, QString ref);
    static QCoro::Task<QJsonValue> rebuildDesignSystem(QString project, QString component);
    static QCoro::Task<QJsonObject> designKit(QString project);
    static QCoro::Task<QJsonObject> uiKit();
    static QCoro::Task<QString> uiKitSkill();
    // Never fails: the empty text when the prompt can't be read.
    static QCoro::Task<QString> promoPrompt(QString kind);
    static QCoro::Task<QJsonObject> promoTask(QString project, QString versionId, QString kind, QString orientation,
                                              QString purpose);

    // ---- Data files of environments, deployable components ----
    static QCoro::Task<QJsonObject> dataFiles(QString project, QString environment, QString path);
    static QCoro::Task<QJsonValue> deleteDataFile(QString project, QString path, QString environment);
    static QCoro::Task<void> uploadDataFile(QString project, QString file, QString path, QString environment);
    // Resumes a broken transfer; `progress` gets the bytes so far and the total (0 when unknown).
    static QCoro::Task<void> downloadDataFile(QString project, QString path, QString targetFile, QString environment,
                                              TransferProgress progress = {});
    static QCoro::Task<QJsonObject> components(QString project);
    static QCoro::Task<QJsonObject> saveComponents(QString project, QJsonArray components);
    static QCoro::Task<QJsonObject> starterDockerfile(QString project, QString component);

    // ---- Any service path ----
    // Download of a path the service named ("/api/..."), into `targetFile`.
    static QCoro::Task<void> downloadPath(QString path, QString targetFile);
};
