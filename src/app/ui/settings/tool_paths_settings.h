#pragma once
// The block "Python и Docker" of the settings panel: the two tool paths,
// the search that finds and checks both programs and the download pages.
// Renders ToolPaths, its own state object, in place.
#include "services/settings/tool_paths.h"

#include <QWidget>

class BusySpinner;
class QLabel;
class QLineEdit;
class QPushButton;

class ToolPathsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ToolPathsSettings(QWidget *parent = nullptr);

    ToolPaths *state() const { return _state; }
    // Where "Скачать Python" and "Скачать Docker Desktop" lead.
    static QString pythonDownloads();
    static QString dockerDownloads();

private:
    void redraw();
    void refill(const QString &key);
    QLineEdit *fieldOf(ToolPaths::Tool tool) const;

    ToolPaths *_state = nullptr;
    QLineEdit *_python = nullptr;
    QLineEdit *_docker = nullptr;
    QPushButton *_pickPython = nullptr;
    QPushButton *_pickDocker = nullptr;
    QLabel *_pythonStatus = nullptr;
    QLabel *_dockerStatus = nullptr;
    QPushButton *_find = nullptr;
    BusySpinner *_spinner = nullptr;
};
