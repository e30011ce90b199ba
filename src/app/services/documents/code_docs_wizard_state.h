#pragma once
// The documents-from-code dialog's own state over the project's job: the
// folder, the view the job's stage calls for, the user's ticks and the
// choice made of them, the buttons' texts and whether they act. The job
// lives on when the dialog closes; this state only listens. GUI thread only.
#include "services/documents/code_docs_outputs.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>

class CodeDocsRun;

class CodeDocsWizardState : public QObject
{
    Q_OBJECT
public:
    enum class View { Intro, Running, Review, Done };
    Q_ENUM(View)

    CodeDocsWizardState(QString projectId, QString folder, QObject *parent = nullptr);

    CodeDocsRun *run() const { return _run; }
    // The run's folder while it is not idle and has one, else the given one.
    const QString &folder() const { return _folder; }
    void setFolder(const QString &folder);
    View view() const;

    // Why a document may not be written ("" when it may).
    static QString blocked(const QString &key, const QJsonObject &task);
    // The same for the run's task.
    QString blocked(const QString &key) const;
    // The keys of the documents the project already has, in the task's order.
    QStringList existing() const;
    // "04:05", "75:03".
    static QString elapsed(std::chrono::milliseconds duration);
    // "Файлов открыто: …", "команд: …", "готово: … из …", the parts that apply.
    QString counters() const;

    // Ticks; a new result of the run sets them up again.
    bool docTicked(const QString &key) const;
    void setDocTicked(const QString &key, bool on);
    bool questionTicked(int index) const { return !_offQuestions.contains(index); }
    void setQuestionTicked(int index, bool on);
    bool protoTicked(int index) const { return !_offProtos.contains(index); }
    void setProtoTicked(int index, bool on);
    const QString &ideaText() const { return _ideaText; }
    void setIdeaText(const QString &text);
    bool withComponents() const { return _withComponents; }
    void setWithComponents(bool on);
    bool withDesign() const { return _withDesign; }
    void setWithDesign(bool on);
    CodeDocsChoice choice() const;

    QString startText() const;
    bool canStart() const { return !_folder.isEmpty(); }
    QString saveText() const;
    bool canSave() const { return choice().count() > 0; }

    // The buttons' actions; close() is asked of the dialog where the Part says so.
    void cancel();
    void start(const QString &engine);
    void stop();
    void discard();
    void save(const QString &engine);
    void finish();

Q_SIGNALS:
    void changed();
    void closeRequested();

private:
    void prepare();

    QPointer<CodeDocsRun> _run;
    QString _folder;
    QSet<QString> _offDocs;
    QSet<int> _offQuestions;
    QSet<int> _offProtos;
    QString _ideaText;
    bool _withComponents = true;
    bool _withDesign = true;
    quint64 _prepared = 0;
};
