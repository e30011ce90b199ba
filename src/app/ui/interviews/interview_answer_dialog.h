#pragma once
// The dialog in which one interview question is answered outside the
// recorded interview: typed, dictated into the text, recorded for the
// service to transcribe, or a sample file with an optional comment. The
// content takes one dropped file. Busy while sending or while the dictation
// button records or transcribes: everything is locked then. GUI thread only.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

class InterviewAnswerDialog final : public QDialog
{
    Q_OBJECT
public:
    InterviewAnswerDialog(QString projectId, QString questionId, const QString &title, const QString &rationale,
                          bool attachmentOnly, QWidget *parent = nullptr);

    bool busy() const { return _sending || _dictating; }
    bool sending() const { return _sending; }
    bool dictating() const { return _dictating; }
    QString file() const { return _file; }
    QString error() const { return _error; }
    bool canSend() const;
    // Attaches a path while not busy; an empty path is ignored.
    void attach(const QString &path);
    // Files dropped on the content at once.
    void dropped(const QStringList &paths);

    static QString severalFilesText() { return QStringLiteral("Выберите один образец для этого ответа"); }

public Q_SLOTS:
    void reject() override;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QCoro::Task<void> send();
    QCoro::Task<void> pick();
    QCoro::Task<void> uploadAnswer(QString file);
    QString text() const;
    bool empty() const;
    // A dictated text after the field's trimmed text and one space.
    void append(const QString &said);
    void refresh();

    QString _projectId;
    QString _questionId;
    bool _attachmentOnly = false;
    QString _file;
    bool _sending = false;
    bool _dictating = false;
    QString _error;

    QPlainTextEdit *_text = nullptr;
    QPushButton *_attach = nullptr;
    QToolButton *_detach = nullptr;
    QWidget *_dictation = nullptr;
    QLabel *_serverNote = nullptr;
    QLabel *_errorLabel = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_send = nullptr;
};

// Opens the dialog over `context`: true when an answer was delivered, none
// when the user cancelled.
QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *context, QString projectId, QString questionId,
                                                     QString title, QString rationale = {},
                                                     bool attachmentOnly = false);
