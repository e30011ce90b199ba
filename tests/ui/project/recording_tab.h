/*
 * Replaces the feature screens of the project with labels that write down every operation called
 * on them. registerRecordingTabs puts a factory for each wanted tab or part into the registry;
 * when the project screen builds one, the factory notes its context and creates a RecordingTab.
 * All of them write into one TabCalls, which the test owns and reads.
 */
#pragma once
// A feature screen for tests that records the operations the project screen
// calls on it.
#include "ui/project_tabs/project_tab_registry.h"

#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QString>

#include <variant>

// calls and args grow together, so the same position in both describes one call.
struct TabCalls
{
    QList<QPair<QString, QString>> calls; // (tab or part title, op)
    QList<QJsonObject> args;
    QList<ProjectTabContext> contexts;
    int built = 0;
    int count(const QString &key, const QString &op) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.first == key && c.second == op;
        return n;
    }
    // The contexts and the number of screens built are kept: clearing forgets the operations, not
    // the screens that already exist.
    void clear()
    {
        calls.clear();
        args.clear();
    }
};

class RecordingTab : public QLabel, public ProjectTabScreen
{
public:
    // The label takes its copy of the key before the key is moved into the member, since base
    // classes are initialised first.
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

using RecordedScreen = std::variant<ProjectTabId, ProjectTabPart>;

// The factories keep the plain pointer to calls, so it must outlive the registrations and the
// screens built from them.
inline void registerRecordingTabs(const QList<RecordedScreen> &screens, TabCalls *calls)
{
    for (const RecordedScreen &screen : screens) {
        if (const auto *tab = std::get_if<ProjectTabId>(&screen)) {
            const QString key = ProjectTabs::title(*tab);
            ProjectTabRegistry::registerTab(
                *tab, [key, calls](const ProjectTabContext &context, QWidget *parent) -> QWidget * {
                    calls->contexts << context;
                    return new RecordingTab(key, calls, parent);
                });
        } else {
            const ProjectTabPart part = std::get<ProjectTabPart>(screen);
            const QString key = projectTabPartTitle(part);
            ProjectTabRegistry::registerPart(
                part, [key, calls](const ProjectTabContext &context, QWidget *parent) -> QWidget * {
                    calls->contexts << context;
                    return new RecordingTab(key, calls, parent);
                });
        }
    }
}
