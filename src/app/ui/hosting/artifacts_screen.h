#pragma once
// The "Артефакты" tab: the product versions of the project, one card each,
// with their tag and commit, build report, builds by tag, files and their
// actions, the dev and preview environments and the version's run on this
// computer. Draws ArtifactsState and calls it; built once, updated in place.
#include "services/hosting/artifacts_state.h"
#include "ui/project_tabs/project_tab_registry.h"

#include <QCoro/QCoroTask>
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

class ArtifactsScreen : public QWidget, public ProjectTabScreen
{
    Q_OBJECT
public:
    explicit ArtifactsScreen(const ProjectTabContext &context, QWidget *parent = nullptr);
    ~ArtifactsScreen() override;

    ArtifactsState *state() const { return _state; }
    // False while a long list has versions without a card: the next
    // screenful is made when the list is scrolled near its end.
    bool allCardsPlaced() const;
    void projectCall(const QString &op, const QJsonObject &args) override;

    // A confirmation with "Отмена" and a filled yes button; true only for yes.
    QCoro::Task<bool> confirm(QString title, QString body, QString yes,
                              QString dialogId = QStringLiteral("artifacts-confirm"), bool danger = false);

private:
    class VersionCard;
    friend class VersionCard;

    void render();
    void placeCards(const QList<QJsonObject> &versions, bool updateExisting);
    void queueMoreCards();
    QCoro::Task<void> newVersion();
    QCoro::Task<void> download(QJsonObject artifact);
    QCoro::Task<void> remove(QJsonObject artifact);
    QCoro::Task<void> share(QJsonObject artifact);
    void readDoc(const QString &versionId, const QJsonObject &doc);
    QCoro::Task<void> compareDocs(QJsonObject version);
    QCoro::Task<void> upload(QJsonObject version);
    QCoro::Task<void> startPath(QJsonObject version);
    QCoro::Task<void> toDev(QJsonObject version);
    QCoro::Task<void> previewUp(QJsonObject version);
    QCoro::Task<void> removeLocal(QJsonObject version);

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
    QVBoxLayout *_cards = nullptr;
    QMap<QString, VersionCard *> _cardsById;
    QStringList _order;
    QScrollArea *_scroll = nullptr;
    // Versions without a card yet, and whether a look at the scroll is queued.
    bool _moreCards = false;
    bool _moreCardsQueued = false;
    // Sections the user opened, by their page-storage key.
    QSet<QString> _open;
};
