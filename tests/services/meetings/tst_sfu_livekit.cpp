// The installed LiveKit client library: it loads behind the Node-API
// stand-ins and answers a request. Skips when scripts/install-livekit
// could not install it.
#include "services/meetings/sfu_livekit.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TstSfuLiveKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsAndAnswersARequest()
    {
        const QDir dir(LiveKitClient::libraryDir());
        QFile failed(dir.absoluteFilePath(QStringLiteral("install-failed.txt")));
        if (failed.open(QIODevice::ReadOnly))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not installed: ") + QString::fromUtf8(failed.readAll())));
        if (!QFile::exists(dir.absoluteFilePath(QStringLiteral("lib/liblivekit_ffi.so"))))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not installed in %1 (run scripts/install-livekit)")
                                 .arg(dir.absolutePath())));
        QString why;
        LiveKitClient *client = LiveKitClient::load(&why);
        QVERIFY2(client, qPrintable(why));
        QCOMPARE(LiveKitClient::load(), client);

        // A new audio source: 48 kHz mono, native type, default options.
        const QByteArray request = QByteArray::fromHex("d2010a080012001880f7022001");
        const QByteArray response = client->request(request);
        // The answer is the new_audio_source response holding an owned source.
        QVERIFY2(response.startsWith(QByteArray::fromHex("d201")), response.toHex().constData());
        QVERIFY(response.size() > 4);

        // A request the library cannot read is refused, not answered.
        QVERIFY_THROWS_EXCEPTION(std::exception, client->request(QByteArray::fromHex("ffffffff")));
    }
};

QTEST_GUILESS_MAIN(TstSfuLiveKit)
#include "tst_sfu_livekit.moc"
