#pragma once
// Arguments and results of the service operations that are more than a
// JSON record.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Filters of the project journal; each is sent only when given.
struct ActivityFilters
{
    QJsonValue before; // paging cursor; null: none
    QStringList groups;
    QString user;
    std::optional<QDateTime> since;
    std::optional<QDateTime> until;
    QString search; // trimmed; blank: none
};

// Whether the service takes questions during a build, and the questions with their answers.
struct ExpressAnswerDelivery
{
    bool duringBuild = false;
    QList<QJsonObject> rows;
};

// Changes of an artifact share link; only what is given is sent.
struct ArtifactLinkChange
{
    std::optional<bool> revoked;
    std::optional<QDateTime> expiresAt;
    bool clearExpiry = false;
};

struct ArtifactUploadOptions
{
    QString title;
    QString note;
    int variant = 0;                 // sent only when above 0
    std::optional<QJsonObject> meta; // sent as JSON text when given
};

struct DocumentUploadOptions
{
    QString type = QStringLiteral("upload");
    QString folder;
    QString origin; // sent only when not empty
    QString path;   // sent only when not empty
};

struct RecordingUploadOptions
{
    bool apply = true;
    int durationS = 0;
    std::function<void(double fraction)> onProgress;
    QString questionId;
    bool server = false;
    QString transcript;
};

struct TrackAudioOptions
{
    QString format = QStringLiteral("ogg");
    std::optional<double> start; // seconds
    std::optional<double> end;
};

struct DesignTaskOptions
{
    QString basedOn;
    QString component;
    QString variants = QStringLiteral("A,B,C");
};
