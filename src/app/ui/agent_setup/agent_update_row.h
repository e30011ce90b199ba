#pragma once
// One agent's installed version with its update button, or the check or
// update under way, and the last failure. Follows AgentUpdates in place.
#include <QString>
#include <QWidget>

class BusySpinner;
class QLabel;
class QPushButton;

class AgentUpdateRow : public QWidget
{
    Q_OBJECT
public:
    explicit AgentUpdateRow(const QString &agent, QWidget *parent = nullptr);

private:
    void render();

    QString _agent;
    QLabel *_checking = nullptr;
    BusySpinner *_spinner = nullptr;
    QLabel *_updating = nullptr;
    QPushButton *_button = nullptr;
    QLabel *_version = nullptr;
    QLabel *_error = nullptr;
};
