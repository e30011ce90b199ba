#pragma once
// Whether a newer version of the program is on offer: asks the update feed
// under the downloads address at start-up and every 12 hours, and keeps the
// last answer for the screens. The feed ("linux.json") names "version",
// "url" and "installer_url" (either relative to the feed), "sha256" of the
// archive and "size". Every failure is silent: the check gives
// none and the earlier offer stays. Emits changed() when `latest` or
// `checking` changes. GUI thread only; one process-wide instance.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClockTimer;

// The newer version on offer.
struct UpdateInfo
{
    QString version;
    QString url;          // the bundle archive; empty when the feed has none
    QString installerUrl; // the installer; empty when the feed has none
    QString sha256;       // the bundle archive's SHA-256 (hex); empty when the feed has none
    QStringList news;     // that version's change-log lines from the web site
    bool operator==(const UpdateInfo &) const = default;
};

class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    static UpdateChecker *instance();

    // The running version, set at the start of every check.
    QString current() const { return _current; }
    // The newer version on offer; none when the last good check found none.
    std::optional<QString> latest() const { return _latest; }
    std::optional<UpdateInfo> info() const { return _info; }
    // A manual check runs.
    bool checking() const { return _checking; }
    // Why the last check did not ask the feed when the user can put it
    // right (the downloads address is not https); empty otherwise.
    QString refusal() const { return _refusal; }

    // Checks at once and then every 12 hours.
    void start();
    // True: a newer version is offered; false: nothing newer; none: the
    // feed gave no usable answer.
    QCoro::Task<std::optional<bool>> check();
    // check() with `checking` set while it runs (the settings' button).
    QCoro::Task<std::optional<bool>> checkNow();

    // Dotted versions compared part by part; a part that is not a whole
    // number counts as 0; an empty remote version is never newer.
    static bool isNewer(const QString &remote, const QString &local);

    // The running version; none when it cannot be read. Tests replace it.
    using VersionSource = std::function<std::optional<QString>()>;
    static void setVersionSource(VersionSource source);

Q_SIGNALS:
    void changed();
    // The offer's details changed while its version stayed.
    void infoChanged();

private:
    explicit UpdateChecker(QObject *parent = nullptr);

    QString _current;
    std::optional<QString> _latest;
    std::optional<UpdateInfo> _info;
    bool _checking = false;
    QString _refusal;
    ClockTimer *_timer = nullptr;
};
