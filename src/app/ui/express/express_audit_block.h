#pragma once
// The technical audit box of the express interview step (versions after
// the first): starting the audit, its progress, failure and result, the
// option chosen per architecture change and accepting the decisions.
// The chosen options, the stamp of the result they were filled from and
// the edit mode live here, so they survive rebuilds and reloads until the
// service reports a new result or new decisions. Requests go back to the
// host through the actions; an absent action disables its button.
#include "models/express_records.h"

#include <QFrame>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QVBoxLayout;

class ExpressAuditBlock : public QFrame
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> run;                                    // operation "audit"
        std::function<void(QMap<QString, QString> decisions)> decide; // option id by item id; operation "decide"
        std::function<void()> openInterview;                          // "К вопросам"
    };
    explicit ExpressAuditBlock(Actions actions, QWidget *parent = nullptr);

    // Rebuilds from the version's "tech_audit", the ids of its change lists
    // and the screen-wide operation in progress ("" none); the same inputs
    // as last time change nothing. The block hides itself when there is
    // neither an audit nor a change list.
    void update(const ExpressAudit &audit, const QStringList &listIds, const QString &busy);

    // Whether the audit no longer covers the version's change lists.
    static bool stale(const ExpressAudit &audit, const QStringList &listIds);
    static QString riskLabel(const QString &risk);
    static QString effortLabel(const QString &effort);

    QMap<QString, QString> choice() const { return _choice; }
    bool editing() const { return _editing; }

private:
    void rebuild();
    void fill(QVBoxLayout *column);
    void decisionsView(QVBoxLayout *column, const QString &state);
    QWidget *item(const ExpressAuditItem &item, bool editable);
    QWidget *runButton(const QString &state);
    void later(std::function<void()> change);

    Actions _actions;
    ExpressAudit _audit;
    QStringList _listIds;
    QString _busy;
    QMap<QString, QString> _choice;
    QString _stamp;
    bool _stamped = false;
    bool _editing = false;
    QWidget *_body = nullptr;
};
