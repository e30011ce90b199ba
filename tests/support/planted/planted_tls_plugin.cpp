// A TLS backend plug-in (Qt loads every one it finds as the network first
// needs TLS), planted where the program must not load plug-ins from; with
// planted_library.cpp it writes its file name into NOLVA_TEST_PLANTED_MARK
// as it is loaded.
#include <QObject>
#include <QtPlugin>

class PlantedTls : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QTlsBackend" FILE "planted_tls.json")
};

#include "planted_tls_plugin.moc"
