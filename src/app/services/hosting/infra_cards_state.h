#pragma once
// The components, domains and databases cards of the infrastructure tab:
// their reads of InfraState's records, their actions (run through
// InfraState::run, so the busy keys, note and error are the screen's) and
// the databases card's own two values (the new-service form, the service
// whose password is shown). One instance per InfraState, its child, reached
// through of(). Changes are announced by InfraState::changed().
//
// Whole-list saves never overlap: while "comps" or "services" runs, the
// cards offer no list change. Password changes and dumps run under their
// own key "service", so they never clear the save's key.
#include "models/infra_records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class InfraState;

class InfraCardsState : public QObject
{
    Q_OBJECT
public:
    static InfraCardsState *of(InfraState *infra);
    InfraState *infra() const { return _infra; }

    // ---- Components ----
    // The editor's fields as text, and its variable rows.
    struct ComponentDraft
    {
        QString name;
        QString kind = QStringLiteral("web");
        QString source = QStringLiteral("build");
        QString path = QStringLiteral(".");
        QString image;
        QString port = QStringLiteral("8080");
        QString command;
        QString cpu = QStringLiteral("1000");
        QString ram = QStringLiteral("512");
        QList<ComponentVariable> env;
    };
    QList<HostedComponent> componentList() const;
    QString primary() const;
    // The host serving the component in the open section; "" when none.
    QString domainOf(const QString &component) const;
    static QString componentSubtitle(const HostedComponent &component, const QString &domain);
    static ComponentDraft draftOf(const HostedComponent &component);
    // The seven keys the service takes, in its order; a stored secret's
    // digest is never sent back.
    static QJsonObject componentRecord(const ComponentDraft &draft);
    bool savingComponents() const;
    // Puts the draft's record in place of the component named `editedName`
    // (found again in the list as it is now; appended when gone or when
    // `editedName` is empty) and sends the whole list.
    QCoro::Task<void> saveComponent(QString editedName, ComponentDraft draft);
    // Sends the list as it is now without the component named `name`;
    // nothing when it is gone.
    QCoro::Task<void> removeComponent(QString name);

    // ---- Domains ----
    QList<HostedDomain> platformDomains() const;
    QList<HostedDomain> customDomains() const;
    QString dnsTarget() const;
    // The names of the web components, in list order.
    QStringList webComponents() const;
    // "https://<host>" built with QUrl::setHost; empty for a host that is
    // no valid host name (a path, a user part, a blank).
    static QUrl domainUrl(const QString &host);
    static QString checkNote(const QString &host, const QJsonObject &result);
    QCoro::Task<void> addDomain(QString component, QString environment, QString host);
    QCoro::Task<void> checkDomain(QString host);
    QCoro::Task<void> removeDomain(QString host);

    // ---- Databases ----
    static bool notManifestField(const QString &key);
    // The record without the state keys.
    static QJsonObject manifestOf(const QJsonObject &service);
    // `base`, else `base` followed by 2, 3, …: the first not taken.
    static QString freeName(const QString &base, const QStringList &taken);
    // The connection string with every "://user:password@" shown as
    // "://user:••••••@".
    static QString maskedUrl(const QString &url);
    bool savingServices() const;
    std::optional<HostedService> serviceForm() const
    {
        return _form ? std::optional(HostedService::fromJson(*_form)) : std::nullopt;
    }
    QString shownPassword() const { return _shown; }
    void askService(const QString &kind);
    // Typing into the open form; nothing is redrawn.
    void setFormName(const QString &text);
    void setFormSize(const QString &text);
    void setFormFlag(bool on);
    void cancelForm();
    QCoro::Task<void> createService();
    QCoro::Task<void> removeService(QString name);
    QCoro::Task<void> dumpService(QString name);
    QCoro::Task<void> rotateService(QString name);
    void togglePassword(const QString &name);
    // The connection string went to the clipboard.
    void noteCopied();

private:
    explicit InfraCardsState(InfraState *infra);
    // The components as the service sent them.
    QList<QJsonObject> rawComponents() const;
    QCoro::Task<void> saveComponents(QList<QJsonObject> list);
    QCoro::Task<void> saveServices(QList<QJsonObject> list);
    QCoro::Task<void> rereadDomains();
    QCoro::Task<void> rereadBuilds();
    QString sizeKey() const;
    QString flagKey() const;

    InfraState *_infra = nullptr;
    std::optional<QJsonObject> _form;
    QString _shown;
};
