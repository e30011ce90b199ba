// More dialogs made in a function from a plain QDialog, each known by its
// telemetry name: the infrastructure's confirmations and job editor, the
// release choice and the wizard's note, opened by the call their buttons make.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "services/meetings/conf_video.h"
#include "support/await.h"
#include "ui/common/dialog_wait.h"
#include "ui/hosting/infra_dialogs.h"
#include "ui/hosting/infra_manifest.h"
#include "ui/hosting/infra_screen.h"
#include "ui/repository/repo_panel_dialogs.h"
#include "ui/shell/project_tabs_view.h"
#include "ui/wizard/wizard_conclusion.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>

#include <algorithm>

namespace SweepRows {

namespace {

InfraScreen *infraOf(QWidget *page)
{
    auto *infra = qobject_cast<InfraScreen *>(page);
    return infra ? infra : page->findChild<InfraScreen *>();
}

} // namespace

QList<SweepRow> namedDialogsB()
{
    QList<SweepRow> out;
    const QString p1 = QStringLiteral("p1");

    // The infrastructure tab.
    out << overTab(QStringLiteral("infra-confirm"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        if (InfraScreen *infra = infraOf(page))
            detach(InfraDialogs::confirm(
                       infra, QStringLiteral("Остановить «Миграции базы»?"),
                       QStringLiteral("Задача будет убрана вместе с подом; сделанное ею не откатывается.")),
                   infra, QStringLiteral("sweep: dialog"));
    });
    out << overTab(QStringLiteral("job-edit"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        if (InfraScreen *infra = infraOf(page))
            detach(infra->editJob(std::nullopt), infra, QStringLiteral("sweep: dialog"));
    });
    out << overTab(QStringLiteral("manifest"), p1, ProjectTabId::Infra, {}, [](SweepApp &, QWidget *page) {
        // (Its «Править» shows to an editor of the project; the demo user reads.)
        // (The card has no meta-object of its own.)
        for (QWidget *w : page->findChildren<QWidget *>())
            if (auto *card = dynamic_cast<InfraManifestCard *>(w)) {
                detach(card->editManifest(), card, QStringLiteral("sweep: manifest"));
                return;
            }
    });

    // A version's further actions in "Артефакты", its fold opened first.
    const auto versionAction = [](const QString &name) {
        return [name](SweepApp &, QWidget *page) {
            const QList<QPushButton *> actions = page->findChildren<QPushButton *>(name);
            if (std::none_of(actions.cbegin(), actions.cend(), [](const QPushButton *b) { return b->isVisible(); }))
                click(page, QStringLiteral("artifacts.operations.toggle"));
            click(page, name);
        };
    };
    out << overTab(QStringLiteral("version-docs"), p1, ProjectTabId::Artifacts, {},
                   versionAction(QStringLiteral("artifacts.version.docs")));
    out << overTab(QStringLiteral("version-path"), p1, ProjectTabId::Artifacts, {},
                   versionAction(QStringLiteral("artifacts.version.path")));

    // «Загрузить файлы» of "Файлы", the system's file picker answering two notes.
    out << overTab(QStringLiteral("upload-type"), p1, ProjectTabId::Files, {}, [](SweepApp &app, QWidget *page) {
        pickTwoNotes(app);
        click(page, QStringLiteral("files.upload"));
    });

    // A kept recording of the conferences, deleted from its row.
    out << overTab(QStringLiteral("recording-delete"), p1, ProjectTabId::Chats, ProjectTabs::chatsConferences(),
                   [](SweepApp &, QWidget *page) {
                       const QString folder = awaitTask(ConfVideo::confDir(QStringLiteral("p1")));
                       QFile video(QDir(folder).filePath(QStringLiteral("2026-12-30 10-00.mp4")));
                       if (!video.exists() && video.open(QIODevice::WriteOnly))
                           video.write(QByteArray(4096, '\0'));
                       video.close();
                       Q_EMIT ConfVideo::instance()->changed();
                       click(page, QStringLiteral("recordings.delete"));
                   });

    // The release of a ready version from the repository panel of "Файлы".
    out << overTab(
        QStringLiteral("release-pick"), p1, ProjectTabId::Files, {}, showing<DialogEnd>([](SweepApp &, QWidget *page) {
            const QList<RepoRelease> candidates{
                RepoRelease::fromJson(QJsonObject{{"version", "1.2"}, {"state", "ready"}, {"epics", QJsonArray{}}}),
                RepoRelease::fromJson(QJsonObject{{"version", "1.3"},
                                                  {"title", "Оплата картой при получении и доставка за два часа"},
                                                  {"state", "ready"},
                                                  {"epics", QJsonArray{"cart", "pay"}}})};
            return awaitDialog(RepoPanelDialogs::releasePickDialog(candidates, page));
        }));

    // The wizard's note to its conclusion.
    out << overTab(QStringLiteral("wizard-note"), p1, ProjectTabId::Files, {},
                   showing<std::optional<QString>>([](SweepApp &, QWidget *page) {
                       return WizardConclusion::askNote(
                           page, QStringLiteral("Вернуть на доработку"),
                           QStringLiteral("Опишите, что поправить: агент учтёт это в следующем круге."),
                           QStringLiteral("Вернуть"), true);
                   }));
    return out;
}

} // namespace SweepRows
