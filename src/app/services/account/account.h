#pragma once
// The flags of the signed-in account that change what the application
// offers: the express flow and platform administration. Refreshed at
// start-up, applied after sign-in, reset at sign-out or a server switch.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>

class Account : public QObject
{
    Q_OBJECT
public:
    static Account *instance();
    static void resetForTests();

    bool express() const { return _express; }
    bool platformAdmin() const { return _platformAdmin; }

    // With a stored token: fetches the account record and applies it;
    // without one: reset. Never fails; a failed request changes nothing.
    QCoro::Task<void> refresh();
    // Only the JSON value true sets a flag. Notifies once.
    void apply(const QJsonObject &record);
    void reset();

Q_SIGNALS:
    void changed();

private:
    bool _express = false;
    bool _platformAdmin = false;
};
