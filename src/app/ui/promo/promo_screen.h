#pragma once
// The "Промо" tab: the tools the agent needs on this computer, the chosen
// product version's presentation and video variants with their actions, new
// variants after a short brief, refinements, and the clean-up of the
// version's working files. Draws PromoScreenState; built once, updated in place.
#include "services/promo/promo_screen_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <optional>

class BusySpinner;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class PromoScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    explicit PromoScreen(const Project &project, QWidget *parent = nullptr);
    ~PromoScreen() override;

    PromoScreenState *state() const { return _state; }
    void projectCall(const QString &op, const QJsonObject &args) override;

private:
    class KindCard;
    friend class KindCard;

    void render();
    void renderTools();
    void reload();
    QCoro::Task<void> newVariant(QString kind);
    QCoro::Task<void> refine(QString kind, PromoArtifact artifact);
    QCoro::Task<void> open(PromoArtifact artifact, QString kind);
    QCoro::Task<void> cleanup();
    QCoro::Task<std::optional<QString>> askNote(QString title);

    PromoScreenState *_state = nullptr;
    QStackedWidget *_pages = nullptr;
    BusySpinner *_ring = nullptr;
    QComboBox *_versions = nullptr;
    QPushButton *_refresh = nullptr;
    QLabel *_error = nullptr;
    QLabel *_notice = nullptr;
    QWidget *_toolsWait = nullptr;
    QWidget *_toolsCard = nullptr;
    QVBoxLayout *_toolsRows = nullptr;
    QLabel *_toolsHeading = nullptr;
    QList<PromoTool> _shownTools;
    bool _toolsShown = false;
    QLabel *_noFolder = nullptr;
    QLabel *_noVersions = nullptr;
    QWidget *_versionBox = nullptr;
    QLabel *_folder = nullptr;
    KindCard *_pdf = nullptr;
    KindCard *_video = nullptr;
    QPushButton *_cleanup = nullptr;
};
