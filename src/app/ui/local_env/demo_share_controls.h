#pragma once
// The row under a runnable component that shows it to the customer through
// a demo tunnel and tells how that tunnel is doing: start it, open or copy
// its address, stop it, or switch it to this control's source. Follows the
// project's DemoTunnels.
#include "models/project.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class DemoTunnels;
class FlowLayout;

class DemoShareControls : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds copiedFor{2};

    DemoShareControls(const Project &project, QString component, int port, QString versionLabel,
                      QWidget *parent = nullptr);

    bool copied() const { return _copied; }
    // Which of the five forms is shown: "hidden", "no-port", "start", "showing", "other".
    QString form() const { return _form; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void copyAddress(const QString &address);
    void clear();

    Project _project;
    QString _component;
    int _port = 0;
    QString _version;
    QPointer<DemoTunnels> _tunnels;
    FlowLayout *_flow = nullptr;
    bool _copied = false;
    bool _refreshed = false;
    quint64 _copyGeneration = 0;
    QString _form;
    // What the controls were made from.
    std::optional<QStringList> _drawn;
};
