#pragma once
// Saves a picture of a test to <build>/screenshots/<name>.png for a look by
// eye. Every picture has its own name: a name that another test program of
// this build saved fails the test (the owner is kept beside the picture in
// <name>.png.owner; a program no longer built gives its names up).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtTest>

inline void saveScreenshot(const QImage &image, const QString &name)
{
    const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(dir));
    const QString program = QCoreApplication::applicationName();
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile owner(file + QStringLiteral(".owner"));
    if (owner.open(QIODevice::ReadOnly)) {
        const QString was = QString::fromUtf8(owner.readAll()).trimmed();
        owner.close();
        const bool built = QFile::exists(QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/tests/") + was);
        QVERIFY2(was.isEmpty() || was == program || !built,
                 qPrintable(QStringLiteral("%1.png is the picture of %2").arg(name, was)));
    }
    QVERIFY(owner.open(QIODevice::WriteOnly | QIODevice::Truncate));
    owner.write(program.toUtf8());
    owner.close();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(file));
}
