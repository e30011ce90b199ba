/*
 * Copies the few values the strip draws out of an epic's JSON, keeping the order of the list it is
 * given.
 */
#include "services/coding/epic_chip.h"

#include "models/json_read.h"

EpicChip EpicChip::read(const QJsonObject &epic)
{
    EpicChip chip;
    chip.id = json_read::text(epic.value(QLatin1String("id")));
    chip.title = json_read::text(epic.value(QLatin1String("title")));
    const QJsonValue review = epic.value(QLatin1String("review"));
    // A null or absent review is no object, so the verdict stays empty.
    if (review.isObject())
        chip.verdict = json_read::text(review.toObject().value(QLatin1String("verdict")));
    chip.blocked = epic.value(QLatin1String("blocked")).toBool();
    return chip;
}

QList<EpicChip> EpicChip::readAll(const QList<QJsonObject> &epics)
{
    QList<EpicChip> out;
    out.reserve(epics.size());
    for (const QJsonObject &epic : epics)
        out << read(epic);
    return out;
}
