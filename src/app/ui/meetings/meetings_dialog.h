#pragma once
// The meetings of a project, opened with Control+Shift+M over the project
// tab in front: the service's meetings (their server videos behind
// "Видео", the local recording button on a live one) and, below, the
// recordings made on this computer. GUI thread only.
#include "models/meeting_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>

class QLabel;
class QVBoxLayout;
class ConfRecordingsList;

class MeetingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MeetingsDialog(Project project, QWidget *parent = nullptr);

    QCoro::Task<void> load();
    ConfRecordingsList *recordings() const { return _recordings; }
    // "идёт сейчас", "завершена", ...; other texts as they come.
    static QString statusLabel(const QString &status);

Q_SIGNALS:
    void loaded();

private:
    void render(const QList<Meeting> &meetings);

    Project _project;
    QLabel *_error = nullptr;
    QVBoxLayout *_meetings = nullptr;
    QList<QWidget *> _cards;
    ConfRecordingsList *_recordings = nullptr;
};
