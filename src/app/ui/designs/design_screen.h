/*
 * Declares the widget that stands between DesignScreenState and the user in both directions. State
 * flows out through render(), which has a companion for each region: chips, brief, build and
 * batches. Answers flow back through the DesignTabUi overrides, whose coroutines let a caller
 * await the user while the event loop keeps running. As a ProjectTabScreen it also takes calls by
 * operation name and JSON arguments. The widgets are kept as members so that a later render can
 * change them instead of building them again.
 */
#pragma once
// The "Дизайн" part of "Прототип и дизайн": the component chips, the brief
// card, the build card and the component's designs by build batch, each
// variant with its revision, notes and actions. Draws DesignScreenState;
// built once and updated in place (rows keyed by design id).
#include "services/design_tab/design_screen_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QHash>
#include <QWidget>

#include <memory>

class BusySpinner;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class FlowLayout;
class KeyedRows;

class DesignScreen : public QWidget, public ProjectTabScreen, public DesignTabUi
{
    Q_OBJECT
public:
    explicit DesignScreen(const ProjectTabContext &context, QWidget *parent = nullptr);
    // Defined out of line because _chipRows is a unique_ptr to the forward-declared KeyedRows,
    // whose full type must be known where the destructor is compiled.
    ~DesignScreen() override;

    DesignScreenState *state() const { return _state; }
    void projectCall(const QString &op, const QJsonObject &args) override;

    // DesignTabUi
    void snack(const QString &text) override;
    void copy(const QString &text) override;
    void openPage(const QUrl &url) override;
    // The arguments come by value: a coroutine can outlive the call that started it, and a
    // reference could dangle once it suspends.
    QCoro::Task<bool> editBrief(QString componentId, QString name, QList<DesignComponent> others) override;
    QCoro::Task<void> briefSent(QString url) override;
    void connectAgent(const QString &agent) override;
    void agentSettings(const QString &agent) override;
    QCoro::Task<bool> confirmChoose(QString letter, std::optional<int> reviewedBriefVersion) override;
    // The answer has two layers: an empty optional means the rebuild was cancelled, while false
    // means go on without updating the prototype first.
    QCoro::Task<std::optional<bool>> confirmRevise(QString letter, int fresh, int inWork, QStringList notes) override;
    QCoro::Task<QString> customText(QString letter) override;
    QCoro::Task<bool> confirmDelete(QString letter, QString version) override;
    QCoro::Task<void> links(DesignRecord design) override;

    // Declared here without a body so that _cards can hold BatchCard pointers.
    class BatchCard;
    class VariantRow;

private:
    void render();
    void renderChips();
    void renderBrief();
    void renderBuild();
    void renderBatches();
    void run(QCoro::Task<void> task, const QString &what);

    DesignScreenState *_state = nullptr;
    QStackedWidget *_pages = nullptr;
    // left pane
    QWidget *_chipsHost = nullptr;
    FlowLayout *_chips = nullptr;
    std::unique_ptr<KeyedRows> _chipRows; // by component id
    QLabel *_briefState = nullptr;
    QLabel *_sameAs = nullptr;
    QWidget *_swatchRow = nullptr;
    QList<QLabel *> _swatches;
    QLabel *_briefDescription = nullptr;
    QLabel *_noBrief = nullptr;
    QPushButton *_editBrief = nullptr;
    QPushButton *_sendBrief = nullptr;
    QPushButton *_approveBrief = nullptr;
    QLabel *_noPrototype = nullptr;
    QWidget *_versionsBox = nullptr;
    QComboBox *_versions = nullptr;
    QList<QPushButton *> _counts;
    QWidget *_busyBox = nullptr;
    QVBoxLayout *_busyRows = nullptr;
    QString _busyStamp;
    QPushButton *_stop = nullptr;
    QPushButton *_build = nullptr;
    QPushButton *_custom = nullptr;
    QWidget *_claudeBanner = nullptr;
    QPushButton *_connect = nullptr;
    QPushButton *_settings = nullptr;
    QLabel *_briefHint = nullptr;
    QLabel *_buildErrors = nullptr;
    QLabel *_error = nullptr;
    // right pane
    QStackedWidget *_right = nullptr;
    QVBoxLayout *_batchColumn = nullptr;
    QHash<QString, BatchCard *> _cards;
};
