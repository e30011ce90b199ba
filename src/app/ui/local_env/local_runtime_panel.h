#pragma once
// "Где это работает на этом компьютере": a collapsible card listing the
// project's local folders and what the program runs for the project right
// now (RuntimeServices), each with its address. While expanded it follows
// them every 2 s, in place (rows keyed by service); collapsed, nothing runs.
#include "models/project.h"
#include "services/local_env/runtime_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class ClockTimer;
class KeyedRows;
class QLabel;
class QToolButton;
class QVBoxLayout;

class LocalRuntimePanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds refresh{2};

    explicit LocalRuntimePanel(const Project &project, QWidget *parent = nullptr);
    ~LocalRuntimePanel() override;

    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    QString subtitle() const;
    bool refreshing() const;
    int renders() const { return _renders; }
    QStringList folders() const { return {_mockups, _designs, _chats}; }

private:
    QCoro::Task<void> loadFolders();
    void render();
    class FolderRow;
    void buildBody();
    QWidget *serviceRow(const RuntimeService &service);

    Project _project;
    bool _expanded = false;
    ClockTimer *_timer = nullptr;
    QString _mockups;
    QString _designs;
    QString _chats;
    QLabel *_subtitle = nullptr;
    QToolButton *_toggle = nullptr;
    QWidget *_body = nullptr;
    QList<FolderRow *> _folderRows;
    QLabel *_dataNote = nullptr;
    QLabel *_none = nullptr;
    std::unique_ptr<KeyedRows> _serviceRows;
    QVBoxLayout *_column = nullptr;
    int _renders = 0;
};
