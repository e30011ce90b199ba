#pragma once
// The documents list of the files tab: which records show, their labels,
// icons, chips and the status actions they offer, read from the service's
// document records.
#include "models/files_records.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

namespace FilesDocs {

// The service's own structure of the project (roadmap, requirements, their
// numbered items), never listed.
bool isServiceDoc(const FileDoc &doc);
// brd, frs, srs, requirements, client_tz or spec, not archived.
bool isMainDoc(const FileDoc &doc);

QString typeLabel(const QString &type);
QString typeIcon(const QString &type);
QString statusLabel(const QString &status); // "" for a status without a label
QString statusChip(const QString &status);  // the label, else the word
QColor statusColor(const QString &status);

struct StatusAction
{
    QString key;
    QString label;
    bool operator==(const StatusAction &) const = default;
};
QList<StatusAction> statusActions(const QString &status);

// "1023 Б", "2 КБ", "1.0 МБ".
QString sizeText(qint64 bytes);

// What the list shows under the chips.
struct ListView
{
    QList<FileDoc> listed; // not service documents, in order
    int archivedCount = 0;
    bool archiveShown = false; // the view is the archive
    QStringList folders;       // of the view, sorted by code
    QList<FileDoc> shown;      // the view within the chosen folder
};
ListView listView(const QList<FileDoc> &docs, bool showArchive, const QString &folder);

// The row's subtitle; the folder part only while no folder is chosen.
QString subtitle(const FileDoc &doc, bool folderChosen);

// A name from the service as one plain file name inside a folder: "/", "\"
// and the characters file systems refuse become "-", control characters
// go, and "", "." or ".." become "документ".
QString plainFileName(const QString &name);

// The generation's kinds, in the dialog's order.
struct GenerationKind
{
    QString key;
    QString label;
};
const QList<GenerationKind> &generationKinds();

} // namespace FilesDocs
