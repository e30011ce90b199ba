#pragma once
// The prototype tab's view state: the project's prototype versions grouped
// by UI component, the selected version with its document and notes, the
// pane shown, the build card's engine, and the review, build and export
// flows. The screen renders it and answers its questions (confirmations,
// the note, reference and start dialogs) through MockupPrompts; flows run
// here, so they are the same whoever asks.
//
// GUI thread only. changed() after every change of its own, of the
// project's MockupService, of the shared agent runner and of the engine's
// design builds; message() for a transient message.
#include "models/mockup.h"
#include "models/mockup_records.h"
#include "models/pin.h"
#include "models/project.h"
#include "services/mockups/mockup_service.h"
#include "services/prototype/mockup_doc.h"
#include "services/prototype/ui_catalog.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AgentRunner;

// One button of a question.
struct MockupChoice
{
    QString label;
    QString id; // telemetry id and object name
    QString result;
    bool filled = true;
};

// A confirmation the tab asks; the answer is the chosen result, empty when cancelled.
struct MockupQuestion
{
    QString name; // the dialog's name ("prototype-approve")
    QString title;
    QString text;
    QList<MockupChoice> choices; // after "Отмена"
};

// The note dialog of one element.
struct MockupNoteQuestion
{
    QString title;
    QString line; // catalog title · экран S · author
    QString text; // the existing note's text
    bool mine = true;
    bool existing = false;
    // The reserved answer of the delete button: no typed text equals it.
    static QString deleteResult() { return QStringLiteral("\u0000delete"); }
};

// The reference dialog's answer.
struct MockupReference
{
    QString title;
    QString note;
};

// The start dialog's answer: a template, or none for the blank screen.
using MockupStart = std::optional<TemplateSpec>;

struct MockupPrompts
{
    std::function<QCoro::Task<QString>(MockupQuestion)> ask;
    std::function<QCoro::Task<std::optional<QString>>(MockupNoteQuestion)> note;
    std::function<QCoro::Task<std::optional<MockupReference>>(QString path)> reference;
    std::function<QCoro::Task<std::optional<MockupStart>>(QList<TemplateSpec>)> start;
    // The history dialog of a version; completes when it closes.
    std::function<QCoro::Task<void>(Mockup)> history;
    // The links dialog of a version; completes when it closes.
    std::function<QCoro::Task<void>(Mockup)> links;
};

// How the build card shows the prototype engine.
struct MockupEngineCard
{
    enum class Engine { Remote, Codex, Kimi, Agent };
    Engine engine = Engine::Agent;
    bool usable = false;
    bool searching = false;
    QString status;
    QString buildLabel;
    QString settingsLabel; // "Настроить удалённую модель" or "Настроить агента"
    bool recheckCodex = false;
    bool connectKimi = false;
    bool installClaude = false;
    QString settingsAgent; // the agent id whose section of the AI settings opens
};

// The next-step hint under a version.
struct MockupNextStep
{
    bool designBuilding = false;
    QString text;
};

class MockupScreenState : public QObject
{
    Q_OBJECT
public:
    // makesDesigns: the tab may hand a prototype to the design pane.
    MockupScreenState(Project project, QString userId, bool makesDesigns, QObject *parent = nullptr);
    ~MockupScreenState() override;

    MockupPrompts prompts;
    // The interactive screenshot into a folder; none: the system's (ScreenShot).
    std::function<QCoro::Task<std::optional<QString>>(QString folder)> capture;
    // The make-design hand-over (component id, version id); none for a customer.
    std::function<void(const QString &, const QString &)> onMakeDesign;

    const Project &project() const { return _project; }
    QString userId() const { return _userId; }
    // The project screen shows another project: selection and components go, a load starts.
    void setProject(const Project &project);
    // Starts the first load and the catalog (once).
    void start();

    // ---- fields ----
    // The selected version's record is read.
    bool hasDetail() const { return _detail.has_value(); }
    // The id in the record read; empty before one is.
    QString detailId() const;
    // The selected version's prototype document, handed to the editor whole.
    QJsonObject editedDocument() const;
    QString selectedId() const { return _selectedId; }
    QString viewerId() const { return _viewerId; }
    bool busy() const { return _busy; }
    QString pane() const { return _pane; }
    QString screenId() const { return _screenId; }
    bool pinMode() const { return _pinMode; }
    bool showComments() const { return _showComments; }
    QString highlight() const { return _highlight; }
    bool panelHidden() const { return _panelHidden; }
    bool exporting() const { return _exporting; }
    const QList<MockupComponent> &components() const { return _components; }
    QString componentId() const { return _componentId; }
    bool legacy() const { return _legacy; }

    void setPane(const QString &pane);
    void setScreen(const QString &screenId); // also clears the highlight
    void setPinMode(bool on);
    void setShowComments(bool on);
    void setPanelHidden(bool hidden);
    void setExporting(bool on);
    // A tap on a note tile: its element shown highlighted with the bubbles on.
    void showPin(const Pin &pin);
    // The version tile: "info", then the version is selected.
    QCoro::Task<void> tapVersion(QString id);

    // ---- derived ----
    static QString statusLabel(const QString &status);
    bool isClient() const { return _project.isClient(); }
    MockupService &service() const;
    // The document of the selected blocks version; null otherwise.
    const MockupDoc *document() const { return _document.get(); }
    QString firstScreenId() const;
    QList<Mockup> visibleVersions() const;
    bool hasLegacy() const;
    QStringList unbuilt() const;
    bool mockupReady() const;
    bool building() const;
    bool canCreatePrototype() const;
    QString nameOf(const QString &componentId) const;
    QHash<QString, QStringList> commentTexts() const;
    // The version the details area concerns: the list's entry, else one read from the detail.
    std::optional<Mockup> shown() const;
    QList<Pin> pins() const;
    // The chosen component; an empty record when none is chosen.
    MockupComponent componentInfo() const;
    const MockupBuild *componentBuild() const;
    std::optional<QString> latestDraftId() const;
    QString buildError() const;
    bool canRetryCritic() const;
    MockupEngineCard engineCard() const;
    bool prototypeBusy(const Mockup &version) const;
    bool approvingThis(const Mockup &version) const;
    std::optional<MockupNextStep> nextStep(const Mockup &version) const;
    // "✓", "●", "○" or "◐" and the chip's tool tip.
    static QString chipMark(const MockupComponent &entry);
    static QString chipTip(const MockupComponent &entry);
    // The service's public site name: the host of the server address.
    static QString siteName();
    static QString capital(const QString &text);

    // ---- the tab's operations ----
    QCoro::Task<void> selectComponent(QString componentId);
    QCoro::Task<void> selectNoComponent();
    QCoro::Task<void> showMockup(QString versionId);
    QCoro::Task<void> onProjectEvent(QString type, QJsonObject payload);
    // A call of the project page: "onProjectEvent" (type, payload),
    // "selectComponent" (component), "showMockup" (mockup), "load" and
    // "scheduleLoad"; the arguments as the page sent them.
    void projectCall(const QString &op, const QJsonObject &args);
    QCoro::Task<void> load();
    QCoro::Task<void> loadComponents();
    QCoro::Task<void> select(QString versionId);
    QCoro::Task<void> open(Mockup version);

    // ---- review ----
    QCoro::Task<bool> action(std::function<QCoro::Task<void>()> run, QString doneText,
                             std::optional<Mockup> approval = std::nullopt);
    QCoro::Task<void> approve(Mockup version);
    QCoro::Task<void> share(Mockup version);
    QCoro::Task<void> reopen(Mockup version);
    QCoro::Task<void> deleteVersion(Mockup version);
    QCoro::Task<void> moderatePin(Mockup version, QString pinId, bool accept);
    QCoro::Task<void> rebuildByNotes(Mockup version, int openNotes);
    QCoro::Task<void> build(QString basedOn = {});
    QCoro::Task<void> pinAt(QString elementId);
    QCoro::Task<void> makeDesign(Mockup version);
    QCoro::Task<void> history(Mockup version);
    static MockupQuestion question(const QString &name, const Mockup &version, bool client = false);

    // ---- the build card ----
    QCoro::Task<void> buildAll();
    QCoro::Task<void> createManual();
    QCoro::Task<void> addRef();
    // The screenshot for a reference: "ref-<ms>.png" in the prototype folder; none when cancelled.
    QCoro::Task<std::optional<QString>> pickImage();
    QCoro::Task<void> retryCritic(QString versionId);
    QCoro::Task<void> editCriticDraft();
    void stopBuild();
    // The screen a manual start begins with, for this component.
    static QJsonObject manualScreen(const std::optional<TemplateSpec> &chosen, const MockupComponent &componentInfo);

    // ---- export ----
    static QString exportBase(const QString &title, const QString &projectName);
    static QString exportName(const Mockup &version, const QString &projectName, const QString &extension);
    static QString withExtension(const QString &path, const QString &extension);
    // The save dialog's start folder: "export_dir" when it exists, else Downloads (or the temporary folder).
    static QString exportStartFolder();
    // The target file of an export; none when cancelled or the dialog failed.
    QCoro::Task<std::optional<QString>> askExportPath(Mockup version, QString extension);
    QCoro::Task<void> exportHtml(Mockup version);
    // The header of a PDF page.
    QString pageHeader(const Mockup &version, const QString &pageTitle) const;
    QCoro::Task<void> links(Mockup version);

    // Drops the registry of loads in flight (tests count them).
    int selectsDropped() const { return _selectsDropped; }

Q_SIGNALS:
    void changed();
    void message(const QString &text);
    void openPage(const QUrl &url);
    void openFile(const QString &path);

private:
    // The notes of the record read, as the service gave them.
    QList<QJsonObject> pinMaps() const;
    void notify();
    void follow(MockupService &service);
    void setDetail(std::optional<QJsonObject> detail, const QString &id);
    void fail(const QString &text);
    QString groupOf(const Mockup &version) const;
    QString pinLabel(const QString &target) const;

    Project _project;
    QString _userId;
    bool _makesDesigns = false;
    bool _started = false;
    AgentRunner *_runner = nullptr;
    std::optional<QJsonObject> _detail;
    std::unique_ptr<MockupDoc> _document;
    QString _selectedId;
    QString _viewerId;
    bool _busy = false;
    QHash<QString, QString> _approving;
    QString _pane = QStringLiteral("info");
    QString _screenId;
    bool _pinMode = false;
    bool _showComments = false;
    QString _highlight;
    bool _panelHidden = false;
    bool _exporting = false;
    QList<MockupComponent> _components;
    QString _componentId;
    bool _legacy = false;
    QString _showAfterLoad;
    quint64 _selects = 0;
    QString _requested; // the version of the latest selection asked for
    int _selectsDropped = 0;
    QList<QMetaObject::Connection> _serviceLinks;
};
