#pragma once
// The user's own colours: a colour per key ("p:" and a project id for a
// project), kept by the service for the user's account, the same on all
// of the user's computers and seen by nobody else.
#include <QColor>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// "#" and six hexadecimal digits (the "#" may be left out, either case);
// anything else is slate grey.
QColor colorFromHex(const QVariant &value);
QColor colorFromHex(const QString &text);

namespace UserColors {
constexpr QRgb slateGrey = 0xFF64748B;

struct Choice
{
    QString current;     // the colour stored for the key, "" when none
    QStringList palette; // the colours to choose from
};

// The project's key.
QString projectKey(const QString &projectId);
// The stored colour of `key` and the palette, read from the service's
// answer (missing parts empty).
Choice read(const QJsonObject &answer, const QString &key);
// Asks the service; throws its error.
QCoro::Task<Choice> load(QString key);
// Stores the colour of `key`; the colour now stored. Throws the service's error.
QCoro::Task<QString> save(QString key, QString color);
} // namespace UserColors
