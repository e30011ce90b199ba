/*
 * Holds the tabs of a project screen in one constant table and reads titles, keys and icons from
 * it by id, or the id by title. forRole() chooses the tabs of a screen from four flags, and
 * forNoticeKind() maps a notice kind to a tab and, for chats, a section. No call changes what a
 * later one returns.
 */
#include "services/navigation/project_tab.h"

#include <QHash>

namespace {

// One table row, pointing to string literals. The title is UTF-16 because it holds Cyrillic; key
// and icon are plain ASCII, which is why they can be read as Latin-1.
struct TabInfo
{
    ProjectTabId tab;
    const char16_t *title;
    const char *key;
    const char *icon;
};

// Rail order. An "outlined" icon of the design uses the plain glyph.
const TabInfo kTabs[] = {
    {ProjectTabId::Express, u"Экспресс", "express", "bolt"},
    {ProjectTabId::Wizard, u"ИИ-мастер", "wizard", "explore"},
    {ProjectTabId::Interview, u"Интервью", "interview", "record_voice_over"},
    {ProjectTabId::KelraInterview, u"Интерактивное интервью", "interview-kelra", "support_agent"},
    {ProjectTabId::Tasks, u"Задачи", "tasks", "view_kanban"},
    {ProjectTabId::Estimate, u"Смета", "estimate", "request_quote"},
    {ProjectTabId::Chats, u"Чаты", "chats", "forum"},
    {ProjectTabId::Mockups, u"Прототип и дизайн", "mockups", "dashboard_customize"},
    {ProjectTabId::Files, u"Файлы", "files", "folder"},
    {ProjectTabId::Infra, u"Инфраструктура", "infra", "dns"},
    {ProjectTabId::Artifacts, u"Артефакты", "artifacts", "inventory"},
    {ProjectTabId::Promo, u"Промо", "promo", "campaign"},
    {ProjectTabId::Journal, u"Журнал", "journal", "receipt_long"},
    {ProjectTabId::Admin, u"Управление", "admin", "settings"},
};

// An id without a row falls back to the first one, Express, so the reference is valid for any
// input. A new ProjectTabId therefore needs its own row, or it shows Express's title, key and
// icon.
const TabInfo &info(ProjectTabId tab)
{
    for (const TabInfo &i : kTabs)
        if (i.tab == tab)
            return i;
    return kTabs[0];
}

} // namespace

namespace ProjectTabs {

QList<ProjectTabId> all()
{
    QList<ProjectTabId> out;
    for (const TabInfo &i : kTabs)
        out << i.tab;
    return out;
}

QString title(ProjectTabId tab)
{
    return QString::fromUtf16(info(tab).title);
}

QString key(ProjectTabId tab)
{
    return QString::fromLatin1(info(tab).key);
}

QString icon(ProjectTabId tab)
{
    return QString::fromLatin1(info(tab).icon);
}

std::optional<ProjectTabId> fromTitle(const QString &title)
{
    // The match is exact, including case; an empty title finds nothing.
    for (const TabInfo &i : kTabs)
        if (title == QString::fromUtf16(i.title))
            return i.tab;
    return std::nullopt;
}

QString keyOfTitle(const QString &title)
{
    const auto tab = fromTitle(title);
    // "Задачи" gives "tasks", while an unknown title gives "other".
    return tab ? key(*tab) : QStringLiteral("other");
}

// The order comes from the sequence of appends, not from the table, so a new tab has to be placed
// consistently in both. A client in the express flow without infrastructure gets Express, Chats,
// Mockups, Files, Journal and Admin.
QList<ProjectTabId> forRole(bool client, bool express, bool platformAdmin, bool infraAllowed)
{
    QList<ProjectTabId> t;
    t << (express ? ProjectTabId::Express : ProjectTabId::Wizard);
    if (!client)
        t << ProjectTabId::Interview;
    if (!client && platformAdmin)
        t << ProjectTabId::KelraInterview;
    if (!express)
        t << ProjectTabId::Tasks << ProjectTabId::Estimate;
    t << ProjectTabId::Chats << ProjectTabId::Mockups << ProjectTabId::Files;
    if (infraAllowed)
        t << ProjectTabId::Infra << ProjectTabId::Artifacts << ProjectTabId::Promo;
    t << ProjectTabId::Journal << ProjectTabId::Admin;
    return t;
}

QString chatsAi()
{
    return QStringLiteral("С ИИ");
}

QString chatsTeam()
{
    return QStringLiteral("С командой");
}

QString chatsConferences()
{
    return QStringLiteral("Конференции");
}

std::optional<std::pair<ProjectTabId, QString>> forNoticeKind(const QString &kind)
{
    // Built once, on the first call. Sections come from chatsTeam() and chatsAi(), so they equal
    // the text that routes such as ProjectRoutes::coding() carry; the other kinds leave the
    // section empty.
    static const QHash<QString, std::pair<ProjectTabId, QString>> tabs = {
        {"chat", {ProjectTabId::Chats, chatsTeam()}}, {"coding", {ProjectTabId::Chats, chatsAi()}},
        {"express", {ProjectTabId::Express, {}}},     {"wizard", {ProjectTabId::Wizard, {}}},
        {"tasks", {ProjectTabId::Tasks, {}}},         {"questions", {ProjectTabId::Interview, {}}},
        {"infraErrors", {ProjectTabId::Infra, {}}},   {"infraEvents", {ProjectTabId::Infra, {}}},
        {"docs", {ProjectTabId::Files, {}}},
    };
    const auto it = tabs.constFind(kind);
    if (it == tabs.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace ProjectTabs
