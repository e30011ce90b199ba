#pragma once
// The "Артефакты" tab: the product versions of the project, one card each,
// with their tag and commit, build report, builds by tag, files and their
// actions, the dev and preview environments and the version's run on this
// computer. Draws ArtifactsState and calls it; built once, updated in place.
// Cards are made for the versions in and near the view only: a card that
// leaves it shows the next version that comes in, so a list of thousands
// of versions costs what a screenful does.
#include "services/hosting/artifacts_state.h"
#include "ui/common/long_list_view.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

class BusySpinner;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class VersionCard;

class ArtifactsScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    explicit ArtifactsScreen(const ProjectTabContext &context, QWidget *parent = nullptr);
    ~ArtifactsScreen() override;

    ArtifactsState *state() const { return _state; }
    // The version cards made (shown or kept for reuse).
    int cardsMade() const { return int(_shown.size() + _spare.size()); }
    void projectCall(const QString &op, const QJsonObject &args) override;

    // A confirmation with "Отмена" and a filled yes button; true only for yes.
    QCoro::Task<bool> confirm(QString title, QString body, QString yes,
                              QString dialogId = QStringLiteral("artifacts-confirm"), bool danger = false);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A card draws the screen's state and calls its actions.
    friend class VersionCard;

    void render();
    // The versions after a read: their heights (kept by id), the cards
    // shown updated.
    void placeCards(const QList<ArtifactVersion> &versions);
    // Gives the versions in and near the view their cards and places them.
    void showCards();
    void queueShowCards();
    int estimateCard(const ArtifactVersion &version) const;
    QCoro::Task<void> newVersion();
    QCoro::Task<void> download(Artifact artifact);
    QCoro::Task<void> remove(Artifact artifact);
    QCoro::Task<void> share(Artifact artifact);
    void readDoc(const QString &versionId, const VersionDoc &doc);
    QCoro::Task<void> compareDocs(ArtifactVersion version);
    QCoro::Task<void> upload(ArtifactVersion version);
    QCoro::Task<void> startPath(ArtifactVersion version);
    QCoro::Task<void> toDev(ArtifactVersion version);
    QCoro::Task<void> previewUp(ArtifactVersion version);
    QCoro::Task<void> removeLocal(ArtifactVersion version);

    Project _project;
    ArtifactsState *_state = nullptr;
    QStackedWidget *_pages = nullptr;
    BusySpinner *_ring = nullptr;
    QPushButton *_new = nullptr;
    BusySpinner *_newRing = nullptr;
    QLabel *_caption = nullptr;
    QLabel *_error = nullptr;
    QLabel *_notice = nullptr;
    QWidget *_devBox = nullptr;
    QLabel *_devText = nullptr;
    QPushButton *_devReset = nullptr;
    QLabel *_empty = nullptr;
    QWidget *_column = nullptr;
    QScrollArea *_scroll = nullptr;
    QList<ArtifactVersion> _versions;
    QStringList _ids;
    RowHeights _heights;
    // Cards' heights by version id at the column's width, and by the number
    // of their rows (for the estimates of cards not made yet).
    QHash<QString, int> _measured;
    QHash<int, int> _byRows;
    int _cardWidth = -1;
    QHash<QString, VersionCard *> _shown;
    QList<VersionCard *> _spare;
    bool _showing = false;
    bool _showQueued = false;
    // Sections the user opened, by their page-storage key.
    QSet<QString> _open;
};
