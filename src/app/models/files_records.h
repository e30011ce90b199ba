#pragma once
// Records of a project's files tab as the service gives them: where the
// project's materials stand, and a file staged for upload with what the
// service made of it.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// A document of the project as the files tab lists it.
struct FileDoc
{
    QString id;       // a number is taken as its text
    QString title;    // the text fields are empty unless texts
    QString type;     // "brd", "upload", "example", ...
    QString status;   // "draft", "approved", "signed", ...
    QString fileName; // an uploaded file's; empty for a text document
    QString folder;
    QString version; // a number's digits or a text trimmed; "1" otherwise
    QString author;
    qint64 fileSize = 0; // bytes; 0 unless a number
    bool archived = false;
    bool clientVisible = false;
    bool generating = false;
    // The local store keys its copy by the record and the service's
    // operations take it back: kept as the service listed it.
    QJsonObject asSent;

    static FileDoc fromJson(const QJsonObject &json);
    bool uploaded() const { return !fileName.isEmpty(); }
    bool operator==(const FileDoc &) const = default;
};

// The project's materials and their last analysis.
struct MaterialsStatus
{
    bool any = false;    // the list of materials holds at least one
    QString runState;    // "analyzing", "applying", "ready", ...; empty without a run
    QString runProgress; // a running analysis's step
    qint64 pending = 0;  // not yet analysed; 0 and up
    bool canAct = false; // the user may start the analysis

    static MaterialsStatus fromJson(const QJsonObject &json);
    bool operator==(const MaterialsStatus &) const = default;
};

// How a staged text differs from the document's current version: the names
// of the sections (a map item gives its "section", any other item its text).
struct StagedDiff
{
    bool identical = false;
    QStringList added;
    QStringList removed;
    QStringList changed;
    bool operator==(const StagedDiff &) const = default;
};

// A file converted to text by the service and not yet accepted.
struct StagedUpload
{
    QString uploadId;
    bool acceptable = false;        // a text came out of the file
    bool needsConfirmation = false; // the service wants the user to look first
    QString convertNote;            // a warning about the conversion; empty when none
    QString markdown;
    std::optional<StagedDiff> diff; // none unless a map

    static StagedUpload fromJson(const QJsonObject &json);
    // Accepted without asking: acceptable, and no look needed or none allowed.
    bool acceptsAtOnce(bool confirm) const { return acceptable && (!needsConfirmation || !confirm); }
    bool operator==(const StagedUpload &) const = default;
};
