#pragma once
// A feature screen for tests that records the operations the project screen
// calls on it.
#include "ui/project/project_tab_registry.h"

#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QString>

struct TabCalls
{
    QList<QPair<QString, QString>> calls; // (key, op)
    QList<QJsonObject> args;
    int built = 0;
    int count(const QString &key, const QString &op) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.first == key && c.second == op;
        return n;
    }
    void clear()
    {
        calls.clear();
        args.clear();
    }
};

class RecordingTab : public QLabel, public ProjectTabScreen
{
public:
    RecordingTab(QString key, TabCalls *calls, QWidget *parent)
        : QLabel(key, parent), _key(std::move(key)), _calls(calls)
    {
        setObjectName(QStringLiteral("recording.") + _key);
        ++_calls->built;
    }
    void projectCall(const QString &op, const QJsonObject &args) override
    {
        _calls->calls.append({_key, op});
        _calls->args.append(args);
    }

private:
    QString _key;
    TabCalls *_calls;
};

inline void registerRecordingTabs(const QStringList &keys, TabCalls *calls)
{
    for (const QString &key : keys)
        ProjectTabRegistry::registerTab(key, [key, calls](const ProjectTabContext &, QWidget *parent) -> QWidget * {
            return new RecordingTab(key, calls, parent);
        });
}
