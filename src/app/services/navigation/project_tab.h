#pragma once
// The tabs of a project screen, by a typed id. The Russian titles are what
// the user sees and what notices name; code keys tabs by ProjectTabId.
#include <QList>
#include <QString>

#include <optional>
#include <utility>

enum class ProjectTabId {
    Express,
    Wizard,
    Interview,
    KelraInterview,
    Tasks,
    Estimate,
    Chats,
    Mockups,
    Files,
    Infra,
    Artifacts,
    Promo,
    Journal,
    Admin,
};

namespace ProjectTabs {

// Every tab, in rail order.
QList<ProjectTabId> all();
// "Экспресс", "ИИ-мастер", ...
QString title(ProjectTabId tab);
// The telemetry key: "express", "wizard", ...
QString key(ProjectTabId tab);
// The Material icon name of the rail destination.
QString icon(ProjectTabId tab);
std::optional<ProjectTabId> fromTitle(const QString &title);
// The telemetry key of a title; "other" for a title that is no tab.
QString keyOfTitle(const QString &title);

// The tab set for the four facts of a project screen, in rail order.
QList<ProjectTabId> forRole(bool client, bool express, bool platformAdmin, bool infraAllowed);

// The sections of the "Чаты" tab.
QString chatsAi();          // "С ИИ"
QString chatsTeam();        // "С командой"
QString chatsConferences(); // "Конференции" (offered by the meetings)

// The tab (and chats section) under which notices of a kind count; none for
// kinds of no tab ("standup", "agents").
std::optional<std::pair<ProjectTabId, QString>> forNoticeKind(const QString &kind);

} // namespace ProjectTabs
