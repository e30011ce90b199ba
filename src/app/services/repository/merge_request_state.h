#pragma once
// One merge request as its dialog shows it: the record read from the
// service, the decisions and comments of the lead and the author, and the
// hand-over of the lead's remarks to the project's coding agent. Who may do
// what follows the service's "can_lead" and the request's "author_id".
// Results that arrive after the dialog closed change nothing.
#include "core/async.h"
#include "models/project.h"
#include "models/repo_records.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MergeRequestState : public QObject
{
    Q_OBJECT
public:
    // Text to the coding agent with its caption.
    using HandOver = std::function<QCoro::Task<void>(QString text, QString label)>;

    MergeRequestState(Project project, int number, bool canLead, QObject *parent = nullptr);
    ~MergeRequestState() override;

    // The project's coding chat by default.
    void setHandOver(HandOver handOver) { _handOver = std::move(handOver); }

    int number() const { return _number; }
    bool canLead() const { return _canLead; }
    const std::optional<RepoMergeRequest> &request() const { return _request; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

    QString title() const;
    QString status() const;
    bool open() const;
    bool author() const;
    QString headLine() const;
    QString reviewLine() const;
    QStringList comments() const;
    // Which actions the dialog offers.
    bool offersToAgent() const;
    bool offersClose() const;
    bool offersDecisions() const;
    bool approveAllowed() const;
    QString handOverText() const;

    static QString statusLabel(const QString &status);
    static QColor statusColor(const QString &status);
    static QString verdictLabel(const QString &verdict);
    // The row of a request in the panel: title and subtitle.
    static QString rowTitle(const RepoMergeRequest &request);
    static QString rowSubtitle(const RepoMergeRequest &request);

    void startLoad();
    QCoro::Task<void> load();
    // True when the call went through (the comment field is cleared then).
    QCoro::Task<bool> decide(QString action, QString comment);
    QCoro::Task<bool> comment(QString text);
    QCoro::Task<void> toAgent();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> act(std::function<QCoro::Task<void>()> step);

    Project _project;
    int _number = 0;
    bool _canLead = false;
    HandOver _handOver;
    std::optional<RepoMergeRequest> _request;
    QString _error;
    bool _busy = false;
    quint64 _loadSerial = 0;
};
