#pragma once
// The state of a project's files tab: the service's documents and
// materials, the list's filters, the long action that holds the tab busy,
// and the operations on one document. The screen renders it and asks the
// user; every operation here ends quietly once the state is gone.
#include "models/doc_change.h"
#include "models/files_records.h"
#include "models/project.h"
#include "services/documents/code_docs_lines.h"
#include "services/files/code_receipt.h"
#include "services/files/files_docs.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class ClockTimer;

struct DocChangeLines
{
    QStringList lines;
    QString small; // the line counts, "" after a failure
};

// A document's whole record as its preview shows it.
struct DocumentPreview
{
    QString mockupId;   // the prototype its interface was drawn in; empty when none
    QString subtitle;   // "Утверждён · v3": the whole record's status and version, else the listed one's
    QString markdown;   // empty unless a text
    bool audio = false; // a recording comes with it
    QString audioUrl;
    int audioSeconds = 0;
    bool editable = false; // its text may be edited
    // The editor takes the record as the service gave it and saves it whole.
    QJsonObject asSent;
};

struct SampleUpload
{
    QString id;
    QString failure; // "" when it went up
};

class FilesScreenState : public QObject
{
    Q_OBJECT
public:
    explicit FilesScreenState(Project project, QObject *parent = nullptr);
    ~FilesScreenState() override;

    const Project &project() const { return _project; }
    void setProject(const Project &project) { _project = project; }

    // ---- What the tab shows ----
    // The documents as the service lists them.
    const std::optional<QList<FileDoc>> &docs() const { return _docs; }
    const QString &error() const { return _error; }
    bool loading() const { return _loadsRunning > 0; }
    const QString &folder() const { return _folder; }
    bool busy() const { return _busy; }
    const QString &syncStep() const { return _syncStep; }
    int treeRevision() const { return _treeRevision; }
    bool generatingWatch() const; // the 10 s reload runs
    bool codeRunActive() const { return _codeRunActive; }
    CodeDocsStage codeRunStage() const { return _codeRunStage; }
    int autoSyncRevision() const { return _autoSyncRevision; }
    const std::optional<MaterialsStatus> &materials() const { return _materials; }
    bool hasMaterials() const;
    bool showArchive() const { return _showArchive; }
    bool importing() const { return _importing; }
    bool dragOver() const { return _dragOver; }
    const QString &uploadLabel() const { return _uploadLabel; }
    bool cached(const QString &documentId) const { return _cached.value(documentId); }
    const QList<DocChange> &changes() const { return _changes; }
    bool repoView() const { return _repoView; }
    bool codeDocsShown() const { return _codeDocsShown; }
    void setCodeDocsShown(bool shown);
    void setUploadLabel(const QString &label);
    void setSyncStep(const QString &step);
    void setImporting(bool importing);
    // A run or a resolution ended well: the tree reloads; changes, when any, replace the banner's.
    void syncFinished(const QList<DocChange> &changes);
    // Whether a folder looks like code, asked at most once per path.
    QCoro::Task<bool> checkCode(QString folder);
    // Whether a folder looks like code: asked once per path, false until known.
    bool hasCode(const QString &folder);
    int codeChecks() const { return _codeChecks; }
    // The bound folder ("" when none).
    QString syncDir() const;

    // The list as shown, kept until the documents or the filters change.
    const FilesDocs::ListView &listView() const { return _view; }
    // The listed documents hold no main document.
    bool noMainDocument() const;
    bool canGenerate() const;
    // Owners and admins may bring code over from their own repository.
    bool canImportRepo() const;

    // ---- Choices of the screen ----
    // A chip: the chosen folder again shows every folder.
    void chooseFolder(const QString &folder);
    void setShowArchive(bool on);
    void setRepoView(bool on);
    void setDragOver(bool on);
    void dismissChanges();

    // ---- Loading ----
    QCoro::Task<void> load();
    QCoro::Task<void> loadMaterials();
    QCoro::Task<void> refreshDocs();

    // ---- Operations on one document (asked and confirmed by the screen) ----
    QCoro::Task<void> toggleVisibility(FileDoc doc);
    QCoro::Task<void> restore(FileDoc doc);
    // A fresh copy in the project's store, also when the copy is fresh.
    QCoro::Task<void> cacheFile(FileDoc doc);
    QCoro::Task<void> applyDocAction(FileDoc doc, QString key);
    // Writes the document into the folder under one plain file name.
    QCoro::Task<void> saveTo(FileDoc doc, QString folder, QString name);
    QCoro::Task<void> generate(QString kind);

    // Receives the code of the express build's current version into the
    // folder; holds the tab busy meanwhile, also while the access to an
    // external repository is asked for. Nothing else is asked but the branch
    // head of a version that names no commit.
    QCoro::Task<CodeReceipt> receiveCode(QString folder, ConfirmHeadCommit confirmHead, AskGitAccess askAccess = {});
    bool canReceiveCode() const { return _project.isExpress(); }

    // The whole record of a document (throws the service's failure); `doc`
    // is the listed one, whose status and version stand in for missing ones.
    QCoro::Task<DocumentPreview> fullDocument(FileDoc doc);
    // "Сохранено: v4" of the record the editor saved.
    static QString savedNote(const QJsonObject &saved);
    // The whole record with what the editor saved over it.
    static QJsonObject withSaved(QJsonObject full, const QJsonObject &saved);
    // What changed in a document since a version, as the tab lists it; a
    // failure's text is its one line.
    QCoro::Task<DocChangeLines> changeLines(DocChange change);
    // Uploads a sample file as it is; the new document's id or the failure.
    QCoro::Task<SampleUpload> uploadSample(QString path, QString name);
    // Tells the service a file went up; a failure is dropped.
    QCoro::Task<void> reportUpload(QString name);

    // Holds the tab busy for the length of a long action of the screen.
    void setBusy(bool busy);

Q_SIGNALS:
    void changed();
    // A short message at the bottom of the window.
    void notice(const QString &text, int durationMs);
    // The documents-from-code run reached a stage worth a notice that stays.
    void codeRunNotice(const QString &text);

private:
    void relist();
    void watchGenerating();
    QCoro::Task<void> refreshCached(QList<FileDoc> docs);
    void followAutoSync();
    void followCodeRun();
    void say(const QString &text, int durationMs = 4000);

    Project _project;
    std::optional<QList<FileDoc>> _docs;
    FilesDocs::ListView _view;
    QString _error;
    QString _folder;
    bool _busy = false;
    QString _syncStep;
    int _treeRevision = 0;
    ClockTimer *_generatingTimer = nullptr;
    bool _codeRunActive = false;
    CodeDocsStage _codeRunStage = CodeDocsStage::idle;
    int _autoSyncRevision = 0;
    std::optional<MaterialsStatus> _materials;
    bool _showArchive = false;
    bool _importing = false;
    bool _dragOver = false;
    QString _uploadLabel;
    QHash<QString, bool> _cached;
    QList<DocChange> _changes;
    bool _repoView = false;
    bool _codeDocsShown = false;
    QHash<QString, bool> _hasCodeCache;
    QSet<QString> _codeAsked;
    int _codeChecks = 0;
    quint64 _loadsBegun = 0;
    int _loadsRunning = 0;
};

// The project's pending recordings go up one run at a time: a call while a
// run goes starts one more run after it, never a second one beside it.
namespace FilesUploads {
QCoro::Task<void> uploadPending(QString projectId);
bool running(const QString &projectId);
} // namespace FilesUploads
