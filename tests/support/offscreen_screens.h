/*
 * Writes the given rectangles as a JSON list of screens into a temporary folder and points
 * QT_QPA_PLATFORM at that file. Qt reads the variable while the application object is built, so
 * the macro below creates the screens ahead of QApplication.
 */
#pragma once
// Widget tests on screens of a given size: Qt's offscreen platform reads
// its screens from a JSON file named in the platform's options. Made before
// the application object; a run on another platform keeps its own screens.
//   NOLVA_TEST_MAIN_ON_SCREEN(TestClass, 1000, 700)
#include <QApplication>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

class OffscreenScreens
{
public:
    explicit OffscreenScreens(const QList<QRect> &screens)
    {
        // An unset variable, "offscreen" and "offscreen:..." all go on; the last loses its own
        // options to the ones set below.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (!platform.isEmpty() && !platform.startsWith("offscreen"))
            return;
        QByteArray list;
        for (int i = 0; i < screens.size(); ++i) {
            const QRect &s = screens.at(i);
            // A first rectangle of 1000 x 700 at 0, 0 becomes "screen0" with x 0, y 0, width 1000,
            // height 700. %1 is the comma that later entries need in front.
            list += QStringLiteral("%1{\"name\": \"screen%2\", \"x\": %3, \"y\": %4, \"width\": %5, \"height\": %6, "
                                   "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}")
                        .arg(i > 0 ? QStringLiteral(", ") : QString())
                        .arg(i)
                        .arg(s.x())
                        .arg(s.y())
                        .arg(s.width())
                        .arg(s.height())
                        .toLatin1();
        }
        const QString path = _dir.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("{\"screens\": [" + list + "]}");
        file.close();
        // Reached only once the file is written and closed; if it can't be opened, the variable
        // stays as it was.
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(path));
    }

private:
    // Removes the folder and its file on destruction, so the object has to stay alive while Qt may
    // read them.
    QTemporaryDir _dir;
};

// Defines main(), so it fits once per program. Locals are destroyed in reverse order: test object,
// application, then the screens.
#define NOLVA_TEST_MAIN_ON_SCREEN(TestObject, width, height)                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        OffscreenScreens screens({QRect(0, 0, width, height)});                                                        \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
