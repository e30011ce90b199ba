#pragma once
// The key order of JSON objects as written (Qt's JSON objects sort their
// keys). Works on the raw text, UTF-16 or UTF-8; malformed text gives what
// was read so far.
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

class JsonSpans
{
public:
    // Keys of the object in text, in written order, with their value spans.
    static QList<QPair<QString, QStringView>> members(QStringView objectText);
    // Elements of the array in text.
    static QList<QStringView> elements(QStringView arrayText);
    static QList<QByteArrayView> elements(QByteArrayView arrayText);
    // The value under key of the object in text (empty when missing).
    static QStringView member(QStringView objectText, const QString &key);
    static QByteArrayView member(QByteArrayView objectText, const QString &key);
    static QStringList keys(QStringView objectText);
    static QStringList keys(QByteArrayView objectText);
};
