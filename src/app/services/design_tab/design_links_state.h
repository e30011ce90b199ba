#pragma once
// The public links of one design build batch: listed, created and revoked
// through the service. The dialog "Дизайн по ссылке" draws it. The error
// text stays once set, as long as the state lives. GUI thread only.
#include "models/design_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

class DesignLinksState : public QObject
{
    Q_OBJECT
public:
    DesignLinksState(QString projectId, QString designId, QObject *parent = nullptr);

    // The active links, in the service's order.
    QList<DesignLink> active() const;
    QList<DesignLink> links() const { return _links; }
    bool loading() const { return _loading; }
    bool allowNotes() const { return _allowNotes; }
    void setAllowNotes(bool on);
    QString error() const { return _error; }

    QCoro::Task<void> load();
    // The new link's address ("" when it failed).
    QCoro::Task<QString> create();
    QCoro::Task<void> revoke(QString linkId);

    // "с заметками" / "только просмотр", with " · заметок: N" above 0.
    static QString linkLine(const DesignLink &link);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    QString _designId;
    QList<DesignLink> _links;
    bool _loading = true;
    bool _allowNotes = true;
    QString _error;
};
