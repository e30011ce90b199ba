// SHA-256 digests: the standard's test vectors, QCryptographicHash on bytes
// that cross OpenSSL's block and the device reader's buffer, and a hash
// that starts over after its result.
#include "core/sha256.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QtTest>

class TestSha256 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void digests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QByteArray large(200'003, Qt::Uninitialized);
        for (int i = 0; i < large.size(); ++i)
            large[i] = char(i * 31 % 251);
        QTest::newRow("200,003 bytes") << large << QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex();
    }
    void digests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, hex);
        QCOMPARE(Sha256::hash(bytes).toHex(), hex);
        QBuffer device(&bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        Sha256 read;
        QVERIFY(read.addData(&device));
        QCOMPARE(read.result().toHex(), hex);
        // After a result the same object hashes afresh.
        read.addData(bytes);
        QCOMPARE(read.result().toHex(), hex);
    }

    void unreadableDevice()
    {
        QBuffer device;
        Sha256 hash;
        QVERIFY(!hash.addData(&device));
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
