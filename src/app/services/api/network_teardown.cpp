#include "services/api/network_teardown.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <utility>

namespace {
QList<QPointer<QNetworkAccessManager>> &kept()
{
    static QList<QPointer<QNetworkAccessManager>> managers;
    return managers;
}
} // namespace

void NetworkTeardown::keep(QNetworkAccessManager *manager)
{
    if (manager)
        kept().append(manager);
}

void NetworkTeardown::release()
{
    // An aborted reply finishes at once, so whatever waits for it goes on
    // (and may ask again, through a fresh manager: hence the rounds).
    for (int round = 0; round < 4 && !kept().isEmpty(); ++round) {
        const QList<QPointer<QNetworkAccessManager>> managers = std::exchange(kept(), {});
        for (const QPointer<QNetworkAccessManager> &manager : managers) {
            if (!manager)
                continue;
            QList<QPointer<QNetworkReply>> replies;
            for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
                replies.append(reply);
            for (const QPointer<QNetworkReply> &reply : std::as_const(replies))
                if (reply && reply->isRunning())
                    reply->abort();
            delete manager.data();
        }
    }
}
