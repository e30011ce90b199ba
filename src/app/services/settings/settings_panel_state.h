#pragma once
// What the settings panel shows and does beyond single settings: the
// current server and account, the server switch between production and
// a test bench, the change of the bench address and the sign-out. The
// panel asks the user (its dialogs) and renders; the steps live here.
// Process-wide; emits changed() when a setting the panel shows changes.
// GUI thread only.
#include "core/backends.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class SettingsPanelState : public QObject
{
    Q_OBJECT
public:
    static SettingsPanelState *instance();
    static void resetForTests();

    // The two segments of the server switch, in this order: the bench (at
    // the stored bench address) and production.
    static QList<Backend> choices();

    // The current server, as the switch reads it.
    static Backend current();
    // The row's title (the server address) and subtitle (name · e-mail, or
    // empty while nobody is signed in).
    static QString serverTitle();
    static QString serverSubtitle();
    static bool signedIn();
    // "Выйти (<name>)", the e-mail standing in for an empty name.
    static QString logoutLabel();

    // The segment chosen: the target to switch to, none when it is the
    // server in use (nothing to do).
    static std::optional<Backend> switchTarget(const QString &id);
    // Switches to `target` (after the user agreed, when signed in): signs
    // out when a token is stored, stores the address. True when nobody is
    // signed in afterwards (the panel returns to sign-in).
    QCoro::Task<bool> switchTo(Backend target);

    // The bench field's text made an address: trimmed, trailing "/" gone,
    // the default bench address for an empty one.
    static QString normalisedBench(const QString &text);
    struct BenchApply
    {
        enum Kind { Refused, Stored, ProductionNote, MoveServer };
        Kind kind = Stored;
        QString address; // the normalised address (all but Refused)
        QString message; // Refused, ProductionNote: the snack bar's text
    };
    // "Применить": stores the bench address when it is one and says what
    // follows; MoveServer asks the panel to move the server there (through
    // moveServer, after the user agreed when signed in).
    QCoro::Task<BenchApply> applyBench(QString text);
    // Moves the server to a new bench address; true as for switchTo.
    QCoro::Task<bool> moveServer(QString address);

    // Flush of telemetry, the settings' sign-out, the AI log and account flags reset.
    static QCoro::Task<void> signOut();

Q_SIGNALS:
    void changed();

private:
    explicit SettingsPanelState(QObject *parent = nullptr);
    void follow();
};
