#pragma once
// The button of a meeting room that records the meeting on this computer
// (ConfVideo) and shows how long the recording runs. The room gives it the
// project, meeting, title and whether the user shares the screen; a new
// sharing flag while recording switches the recorder to the next part.
// Disposing the button does not stop a recording. GUI thread only.
#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QString>

class ConfRecordButton : public QPushButton
{
    Q_OBJECT
public:
    ConfRecordButton(QString projectId, QString conferenceId, QString title, bool wholeScreen,
                     QWidget *parent = nullptr);

    // The room's new inputs; a changed sharing flag switches the source.
    void setInputs(const QString &conferenceId, const QString &title, bool wholeScreen);
    static QString sourceText(bool wholeScreen);

private:
    void refresh();
    QCoro::Task<void> toggle();

    QString _projectId;
    QString _conferenceId;
    QString _title;
    bool _wholeScreen;
    bool _pressing = false;
};
