#pragma once
// Records of a project's documents as the service gives them: a document
// as the viewer and the editor show it, one contradiction between a
// document and the customer's answers, and what the documents from code
// wrote into the project.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One document; every text field is empty when absent.
struct DocumentRecord
{
    QString id;
    QString title;
    QString version; // the text form of "version"
    QString status;
    QString type;
    QString fileName;
    QString mimeType;
    QString contentMd;
    // Handed on whole to the callers of the editor.
    QJsonObject asReceived;

    static DocumentRecord fromJson(const QJsonObject &json);
    bool operator==(const DocumentRecord &) const = default;
};

// One contradiction; every text field is empty when absent.
struct Contradiction
{
    QString id;
    QString state; // "open", "answered", "fixing", "asked", "accepted", "resolved"
    QString question;
    QString answer;
    QString explanation;
    QString askedText;
    QString clarified;
    QString note;
    QString decidedBy;
    QString suggestedQuestion;

    static Contradiction fromJson(const QJsonObject &json);
    static QList<Contradiction> listOf(const QList<QJsonObject> &items);
    bool operator==(const Contradiction &) const = default;
};

// A document the documents from code created.
struct CodeDocsCreated
{
    QString title;
    QString type;
    bool operator==(const CodeDocsCreated &) const = default;
};

// A prototype approved from code, or the layout built for one.
struct CodeDocsBuilt
{
    QString id;
    QString component;
    int screens = 0;      // of a prototype; 0 unless a whole number
    QString error;        // of a layout that was not built
    QStringList problems; // each item in its text form
    bool operator==(const CodeDocsBuilt &) const = default;
};

// What the documents from code wrote into the project; the lists hold
// only their map items.
struct CodeDocsSaved
{
    int saved = 0; // documents written; 0 unless a whole number
    QList<CodeDocsCreated> created;
    QStringList components; // their names
    QList<CodeDocsBuilt> prototypes;
    QList<CodeDocsBuilt> designs;
    bool designBrief = false;
    bool idea = false;
    int questions = 0;   // 0 unless a whole number
    QStringList skipped; // the keys of the documents the project already had

    static CodeDocsSaved fromJson(const QJsonObject &json);
    bool operator==(const CodeDocsSaved &) const = default;
};
