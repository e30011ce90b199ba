#pragma once
// Records of a project's documents as the service gives them: a document
// as the viewer and the editor show it, and one contradiction between a
// document and the customer's answers.
#include <QJsonObject>
#include <QList>
#include <QString>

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
