#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into the window's quit request, so a quit
// from the session or the terminal also stops the services (and the agent
// process groups they started) instead of ending the program on the spot.
// Once it goes, those signals are ignored for the rest of the exit.
#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool installed() const { return _notifier != nullptr; }

Q_SIGNALS:
    void quitRequested(int signal);

private:
    QSocketNotifier *_notifier = nullptr;
};
