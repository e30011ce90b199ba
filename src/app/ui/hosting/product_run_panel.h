#pragma once
// The components of one local product run, a row each: whether it works,
// its address, what it is doing, its output, and the decisions the user
// takes for it (the device to start an app on, what to do about a port
// someone else holds). Starting and stopping is the run's; the panel calls
// its operations and keeps only its own busy, error and note texts.
#include "services/local_runs/express_run.h"
#include "services/local_runs/port_conflicts.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

class ProductRunPanel : public QWidget
{
    Q_OBJECT
public:
    using MovePort = std::function<QCoro::Task<QString>(QString component)>;

    ProductRunPanel(ExpressRun *run, MovePort movePort, QWidget *parent = nullptr);
    ~ProductRunPanel() override;

    ExpressRun *run() const { return _run; }
    // "port" or "emulator" while a panel action runs, else "".
    QString busyKey() const { return _busy; }
    QString error() const { return _error; }
    QString note() const { return _note; }

    // What the port card of a holder says and which buttons (object names,
    // in order) it offers.
    struct PortCardForm
    {
        QString title;
        QString text;
        QStringList buttons;
    };
    static PortCardForm portCardForm(const PortHolder &holder, bool canMove);
    // The title word of a component in a state.
    static QString titleWord(const QString &state, bool service);
    // An Android app: kind "android", or an "android" folder in the component's folder.
    static bool isAndroidApp(const QString &runDir, const RunPlan &plan);

private:
    class Row;
    friend class Row;

    void render();
    QCoro::Task<void> act(QString key, std::function<QCoro::Task<void>()> work, QString done = {});
    QCoro::Task<void> closeProgram(QString component, PortHolder holder);
    void askEmulators();
    QCoro::Task<void> readEmulators();
    void copyAddress(const QString &address);

    QPointer<ExpressRun> _run;
    MovePort _movePort;
    QString _busy;
    QString _error;
    QString _note;
    bool _emulatorsAsked = false;
    std::optional<QList<RunDevice>> _emulators;
    QLabel *_runError = nullptr;
    QLabel *_errorBanner = nullptr;
    QLabel *_noteBanner = nullptr;
    QWidget *_rowsBox = nullptr;
    QMap<QString, Row *> _rows;
    QStringList _order;
};
