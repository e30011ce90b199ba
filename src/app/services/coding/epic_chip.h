#pragma once
// An epic as the development flow bar's strip shows it: its id, title, the
// review's verdict and whether it is blocked.
#include <QJsonObject>
#include <QList>
#include <QString>

struct EpicChip
{
    QString id;
    QString title;
    QString verdict; // the review's, "" without one
    bool blocked = false;

    static EpicChip read(const QJsonObject &epic);
    static QList<EpicChip> readAll(const QList<QJsonObject> &epics);
};
