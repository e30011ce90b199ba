#pragma once
// Records of the prototypes tab as the service gives them: the project's
// components with their prototypes, a version's public links and its
// history. Texts read as json_read::text does: absent gives empty.
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A component of the project with its newest and its approved prototype.
struct MockupComponent
{
    bool described = false; // "component" is a map with anything in it
    QString id;             // a number is taken as its text
    QString name;
    QString kind;          // "mobile", "web", ...
    QStringList platforms; // as the service wrote them; none unless a list
    bool approved = false; // "approved" is a map with anything in it
    QString approvedId;
    QString approvedVersion;
    bool hasLatest = false; // "latest" is a map with anything in it
    QString latestId;
    QString latestStatus;

    static MockupComponent fromJson(const QJsonObject &entry);
    bool operator==(const MockupComponent &) const = default;
};

// A public link to a prototype version.
struct PrototypeLink
{
    QString id;
    QString url;
    bool active = false;     // only the boolean true
    bool allowNotes = false; // visitors may leave notes
    qint64 notes = 0;
    QString author;

    static PrototypeLink fromJson(const QJsonObject &json);
    bool operator==(const PrototypeLink &) const = default;
};

// One event of a prototype version's history.
struct PrototypeEvent
{
    QString kind; // "created", "edited", "note_accepted", ...
    QString label;
    QString summary;
    qint64 count = 1; // of an edit: how many in a row; 1 unless the data holds a number
    QString createdAt;
    QString version;
    QString actor;

    static PrototypeEvent fromJson(const QJsonObject &json);
    bool operator==(const PrototypeEvent &) const = default;
};
