#pragma once
// Why continuous development stopped on an epic, inside the flow bar: the
// epic and the reason, the agent's last words, the questions to answer and
// the decisions to check, and the ways on (continue, skip the epic, open
// its chat). Made for one stop report; `refresh` follows the service.
#include "models/project.h"
#include "services/coding/coding_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QHBoxLayout;

class AutoStopCard : public QWidget
{
    Q_OBJECT
public:
    AutoStopCard(Project project, CodingService *service, StopReport report, QWidget *parent = nullptr);

    // Whether words are long enough to fold: over 500 characters or 8 line breaks.
    static bool longWords(const QString &words);
    static QString headerText(const StopReport &report);

    const StopReport &report() const { return _report; }
    bool expanded() const { return _expanded; }
    void setReport(const StopReport &report);
    void refresh();

    QLabel *header() const { return _header; }
    QLabel *words() const { return _words; }
    QPushButton *toggle() const { return _toggle; }
    QPushButton *questionsButton() const { return _questions; }
    QPushButton *decisionsButton() const { return _decisions; }
    QPushButton *continueButton() const { return _continue; }
    QPushButton *skipButton() const { return _skip; }
    QPushButton *openChatButton() const { return _openChat; }
    QToolButton *hideButton() const { return _hide; }

private:
    QCoro::Task<void> openDialog(bool decided);
    void toggleWords();

    Project _project;
    QPointer<CodingService> _service;
    StopReport _report;
    bool _expanded = false;

    QLabel *_header = nullptr;
    QToolButton *_hide = nullptr;
    QWidget *_wordsBox = nullptr;
    QLabel *_words = nullptr;
    QPushButton *_toggle = nullptr;
    QWidget *_questionRow = nullptr;
    QPushButton *_questions = nullptr;
    QPushButton *_decisions = nullptr;
    QPushButton *_continue = nullptr;
    QPushButton *_skip = nullptr;
    QPushButton *_openChat = nullptr;
};
