// A platform-theme plug-in for the keys a GNOME desktop asks for and for
// "nolvatest", planted where the program must not load plug-ins from; with
// planted_library.cpp it writes its file name into NOLVA_TEST_PLANTED_MARK
// as it is loaded.
#include <QObject>
#include <QtPlugin>

class PlantedTheme : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "planted_theme.json")
};

#include "planted_theme_plugin.moc"
