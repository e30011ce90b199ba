#pragma once
// The promo tab's view state: the product versions with their files as the
// service lists them, the tools check, the chosen version, the banners and
// the debounced reload the project's events ask for. Builds belong to the
// project's PromoService; this state starts them and reads their runs.
// GUI thread only; changed() after every change of its own and of the
// project's PromoService.
#include "models/design_records.h"
#include "models/project.h"
#include "services/promo/promo_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class ClockTimer;

class PromoScreenState : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds reloadDelay{600};
    static constexpr int noteChars = 90;

    explicit PromoScreenState(Project project, QObject *parent = nullptr);

    const Project &project() const { return _project; }
    PromoService &service() const;
    QList<PromoVersion> versions() const { return _versions; }
    QList<PromoTool> tools() const { return _tools; }
    bool toolsChecked() const { return _toolsChecked; }
    QString selectedId() const { return _selectedId; }
    QString error() const { return _error; }
    QString notice() const { return _notice; }
    bool loading() const { return _loading; }

    QCoro::Task<void> load();
    QCoro::Task<void> checkTools();
    // One load reloadDelay after the last of a burst of calls.
    void scheduleLoad();
    void select(const QString &versionId);

    // The chosen version; none without versions.
    std::optional<PromoVersion> version() const;
    QString versionLabel() const;
    // The version's artifacts of the kind, by "variant" ascending.
    QList<PromoArtifact> variants(const QString &kind) const;
    // Above the highest uploaded variant and past files left in the folder.
    int nextVariant(const QString &kind) const;
    QList<PromoTool> missing(const QString &kind) const;
    bool running(const QString &kind) const;
    // The build button of a kind: not running, nothing missing, tools checked.
    bool mayBuild(const QString &kind) const;
    // "Доработать…": also the version's promo folder exists.
    bool mayRefine(const QString &kind) const;
    // The text of a variant row.
    static QString variantText(const PromoArtifact &artifact, const QString &kind);

    // Starts a variant (base 0) or refines one; the banners say how it went.
    QCoro::Task<void> build(QString kind, PromoBrief brief, int base = 0);
    // The brief of a refinement, rebuilt from the variant.
    static PromoBrief briefOf(const PromoArtifact &artifact, const QString &note);
    // The file to open: the local output, else a private cached download;
    // empty (the error set) when the download failed.
    QCoro::Task<QString> fileToOpen(PromoArtifact artifact, QString kind);
    // The private folder (0700) of downloaded variants.
    static QString cacheDir();
    static QString cacheName(const PromoArtifact &artifact, const QString &kind);
    QCoro::Task<void> toggleAccept(PromoArtifact artifact);
    QCoro::Task<void> cleanup();

Q_SIGNALS:
    void changed();

private:
    Project _project;
    QList<PromoVersion> _versions;
    QList<PromoTool> _tools;
    bool _toolsChecked = false;
    QString _selectedId;
    QString _error;
    bool _errorOfLoad = false; // the error is the last load's
    QString _notice;
    bool _loading = true;
    quint64 _loads = 0;
    ClockTimer *_reload = nullptr;
};
