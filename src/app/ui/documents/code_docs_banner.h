#pragma once
// The banner of a project's documents-from-code job above the documents:
// hidden while the job is idle; a press anywhere reopens the dialog.
#include <QFrame>

#include <functional>

class CodeDocsRun;
class ElidedLabel;
class QLabel;
class QProgressBar;

class CodeDocsBanner : public QFrame
{
    Q_OBJECT
public:
    CodeDocsBanner(CodeDocsRun *run, std::function<void()> onOpen, QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void render();
    void open();

    CodeDocsRun *_run;
    std::function<void()> _onOpen;
    ElidedLabel *_title = nullptr;
    ElidedLabel *_detail = nullptr;
    QLabel *_openText = nullptr;
    QLabel *_chevron = nullptr;
    QProgressBar *_bar = nullptr;
};
