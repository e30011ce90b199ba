#pragma once
// The settings-and-notifications port as the rest of the program sees it,
// answered by the notification centre, the update checker and the
// developer skills.
#include "services/ports/settings_notices.h"

#include <QPointer>

class Notices;

class SettingsNoticesService : public SettingsNotices
{
    Q_OBJECT
public:
    explicit SettingsNoticesService(QObject *parent = nullptr);

    // Notification centre (settings_notices_service.cpp).
    void post(const ProjectNotice &notice) override;
    void postAgent(const QString &agent, const QString &title, const QString &text, bool error) override;
    void setOpenAgent(std::function<void(const QString &agent)> open) override;
    void announceWizard(const QString &projectId, const QString &projectName, const QString &text) override;
    void setTab(const QString &projectId, const QString &title, const QString &section) override;
    void setActiveProject(const QString &projectId) override;
    void setHandlers(const NoticeHandlers &handlers) override;
    void startServerNotices() override;
    void stopServerNotices() override;
    void refreshServerNotices() override;
    int unread(const QString &projectId) const override;
    int unreadOnTab(const QString &projectId, const QString &tabTitle) const override;
    int unreadOnSection(const QString &projectId, const QString &section) const override;
    int unreadHistory() const override;
    void clearKind(const QString &projectId, const QString &kind) override;

    // The notification centre, its changes passed on as this port's.
    Notices *centre() const;

    // Update check (settings_notices_service_updates.cpp).
    std::optional<UpdateOffer> offer() const override;
    std::optional<QStringList> whatsNew(const QString &version) const override;

    // Developer skills (settings_notices_service_skills.cpp).
    void hydrateNewMachine() override;

private:
    mutable QPointer<Notices> _followed;
};
