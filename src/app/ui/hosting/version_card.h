#pragma once
// A version's card of the artifacts tab: its tag and commit, build report,
// builds by tag, files and their actions, the preview environment and the
// version's run on this computer. A card is kept while it shows other
// versions: update() gives it the version it shows now.
#include "models/hosting_records.h"
#include "ui/common/card_builder.h"

#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ArtifactsScreen;
class BusySpinner;
class KeyedRows;
class MarkdownView;
class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;
class VersionLaunchPanel;

namespace VersionCardParts {

class Fold;
struct FileRow;

// A button of the card that follows the busy key: off while any action
// runs, its ring shown while its own key runs.
struct BusyButton
{
    QAbstractButton *button = nullptr;
    BusySpinner *ring = nullptr;
    QString key; // a version's button: the key without the version's id
    bool followsBusy = true;
    QIcon icon = QIcon();
    bool spinning = false;
};

} // namespace VersionCardParts

class VersionCard : public QFrame
{
public:
    VersionCard(ArtifactsScreen *screen, QWidget *parent);
    ~VersionCard() override;
    // Shows a version: the same one updated, or another one in its place.
    void update(const ArtifactVersion &version);
    QString versionId() const { return _id; }
    // Shows nothing, to be given a version later.
    void release();

private:
    QPushButton *opButton(const QString &label, const QString &telemetry, const QString &key, const QString &icon,
                          std::function<void()> click, build::Button kind = build::Button::Outlined);
    void rebuildArtifacts();
    void rebuildDocs();
    void refreshBusy();
    VersionCardParts::FileRow *fileRow(int i);
    void showFile(VersionCardParts::FileRow &row, const Artifact &artifact);

    ArtifactsScreen *_screen;
    ArtifactVersion _version;
    QString _id;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QVBoxLayout *_localSlot = nullptr;
    VersionLaunchPanel *_local = nullptr;
    VersionCardParts::Fold *_report = nullptr;
    MarkdownView *_reportView = nullptr;
    VersionCardParts::Fold *_ops = nullptr;
    QPushButton *_tag = nullptr;
    QPushButton *_build = nullptr;
    QPushButton *_path = nullptr;
    QPushButton *_dev = nullptr;
    QPushButton *_previewUp = nullptr;
    QPushButton *_removeLocal = nullptr;
    QLabel *_docsHeading = nullptr;
    QLabel *_docsNone = nullptr;
    std::unique_ptr<KeyedRows> _docs; // by document id
    QHash<QString, VersionDoc> _docRecords;
    QWidget *_preview = nullptr;
    QPushButton *_previewLink = nullptr;
    QPushButton *_previewDown = nullptr;
    QLabel *_buildLines = nullptr;
    QVBoxLayout *_artifactsSlot = nullptr;
    QWidget *_artifacts = nullptr;
    QVBoxLayout *_artifactsColumn = nullptr;
    std::optional<QList<Artifact>> _artifactsShown; // none before the first update
    QList<VersionCardParts::BusyButton> _busyButtons;
    QList<QLabel *> _kindHeadings;
    QList<VersionCardParts::FileRow *> _fileRows;
    int _filesShown = 0;
};
