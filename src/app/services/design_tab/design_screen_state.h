#pragma once
// The design tab's view state: the project's components, the selected
// component's brief, designs and blocks prototype versions, the variant
// count, and the operations behind the tab's buttons (builds, the brief,
// the variant actions). Builds run inside the project's DesignService; the
// state starts them and follows its changes. What needs a window (dialogs,
// the browser, the clipboard, snacks) it asks of its DesignTabUi.
//
// GUI thread only; changed() after every change of its own, of the
// project's DesignService and of the shared AgentRunner. A load older than
// the latest one asked is dropped when it ends.
#include "models/design_records.h"
#include "models/mockup.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class DesignService;
struct DesignBuild;

// The window side of the design tab. The defaults cancel every question
// and show nothing.
class DesignTabUi
{
public:
    virtual ~DesignTabUi() = default;
    virtual void snack(const QString & /*text*/) {}
    virtual void copy(const QString & /*text*/) {}
    virtual void openPage(const QUrl & /*url*/) {}
    // The brief dialog; true when the brief was saved.
    virtual QCoro::Task<bool> editBrief(QString componentId, QString name, QList<DesignComponent> others);
    virtual QCoro::Task<void> briefSent(QString url);
    virtual void connectAgent(const QString & /*agent*/) {}
    virtual void agentSettings(const QString & /*agent*/) {}
    virtual QCoro::Task<bool> confirmChoose(QString letter, std::optional<int> reviewedBriefVersion);
    // None when cancelled, else whether to update the prototype first.
    virtual QCoro::Task<std::optional<bool>> confirmRevise(QString letter, int fresh, int inWork, QStringList notes);
    // The trimmed description; empty when cancelled.
    virtual QCoro::Task<QString> customText(QString letter);
    virtual QCoro::Task<bool> confirmDelete(QString letter, QString version);
    virtual QCoro::Task<void> links(DesignRecord design);
};

class DesignScreenState : public QObject
{
    Q_OBJECT
public:
    explicit DesignScreenState(Project project, QObject *parent = nullptr);
    ~DesignScreenState() override;

    void setUi(DesignTabUi *ui) { _ui = ui; }
    const Project &project() const { return _project; }
    DesignService &service() const;

    QList<DesignComponent> components() const { return _components; }
    QString selected() const { return _selected; }
    DesignBrief brief() const { return _brief; }
    QList<DesignRecord> designs() const { return _designs; }
    QList<Mockup> versions() const { return _versions; }
    QString selectedVersion() const { return _selectedVersion; }
    int variantCount() const { return _count; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    // Loads that ended after a newer one was asked, and were dropped.
    int droppedLoads() const { return _dropped; }

    void setVariantCount(int count);
    void setSelectedVersion(const QString &id);

    // The selected component; empty when none.
    DesignComponent componentInfo() const;
    QString componentName() const;
    bool hasBrief() const;
    bool briefReady() const;
    bool engineReady() const;
    QList<const DesignBuild *> busyBuilds() const;
    // Not busy and with an error: "<letter>: <error>".
    QStringList buildErrors() const;
    bool buildingLetter(const QString &letter) const;
    QString buildingStage(const QString &letter) const;
    // "Собрать макет" / "Собрать варианты".
    QString buildLabel() const;

    QCoro::Task<void> reload();
    QCoro::Task<void> selectComponent(QString id);
    QCoro::Task<void> makeFromPrototype(QString componentId, QString prototypeId);
    QCoro::Task<void> onProjectEvent(QString type);
    // A call of the project screen: "onProjectEvent" {type},
    // "selectComponent" {component}, "makeFromPrototype" {component,
    // prototype}, "reload" and "load"; any other does nothing.
    QCoro::Task<void> projectCall(QString op, QJsonObject args);

    QCoro::Task<void> build();
    QCoro::Task<void> editBrief();
    QCoro::Task<void> sendBrief();
    QCoro::Task<void> approveBrief();
    QCoro::Task<void> stopBuilds();
    void connectEngine();

    // The variant actions.
    QCoro::Task<void> open(QList<DesignRecord> latest, DesignRecord design);
    QCoro::Task<void> choose(DesignRecord design);
    QCoro::Task<void> revise(DesignRecord design);
    QCoro::Task<void> custom(QString mockupId, QString batch = {}, QStringList taken = {});
    QCoro::Task<void> download(DesignRecord design, bool html);
    QCoro::Task<void> remove(DesignRecord design);
    QCoro::Task<void> links(DesignRecord design);

    // ---- the batches as the tab shows them ----
    // The designs grouped by "batch", in the order each first occurs.
    static QList<QList<DesignRecord>> batches(const QList<DesignRecord> &designs);
    // The highest version per letter (the first of equals), by letter.
    static QList<DesignRecord> latest(const QList<DesignRecord> &batch);
    // The batch's designs of a letter by version ascending (missing: 0).
    static QList<DesignRecord> revisions(const QList<DesignRecord> &batch, const QString &letter);
    static int revisionNumber(const QList<DesignRecord> &batch, const DesignRecord &design);
    // The chosen revision of a design that is not chosen itself.
    static std::optional<DesignRecord> earlierChosen(const QList<DesignRecord> &batch, const DesignRecord &design);
    QString batchHeader(const QList<DesignRecord> &batch) const;
    // The busy builds of the batch whose letter it has no design of yet.
    QList<const DesignBuild *> pending(const QList<DesignRecord> &batch) const;
    // "25.03 14:07" in local time; the text itself when it does not parse.
    static QString dateText(const QString &iso);
    static QString versionState(const Mockup &m);

    // The suggested download name and the path a chosen one is written to.
    QString downloadName(const DesignRecord &design, bool html) const;
    static QString downloadTarget(const QString &chosen, bool html);

Q_SIGNALS:
    void changed();
    // Every transient message, as the window shows it.
    void snacked(const QString &text);

private:
    QCoro::Task<void> _loadComponent();
    QCoro::Task<void> _awaitNewer();
    void _settle(quint64 load);
    QCoro::Task<void> _act(QCoro::Task<void> operation, QString message);
    void _snack(const QString &text);
    DesignTabUi &ui();

    Project _project;
    DesignTabUi *_ui = nullptr;
    QList<DesignComponent> _components;
    QString _selected;
    DesignBrief _brief;
    QList<DesignRecord> _designs;
    QList<Mockup> _versions;
    QString _selectedVersion;
    int _count = 3;
    bool _loading = true;
    QString _error;
    quint64 _reloads = 0;
    quint64 _loads = 0;
    int _dropped = 0;
    quint64 _settled = 0;
    std::vector<std::shared_ptr<QPromise<void>>> _waiting;
};
