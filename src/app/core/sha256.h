#pragma once
// SHA-256 through OpenSSL, which uses the processor's SHA instructions where
// it has them (several times faster than QCryptographicHash in Qt 6.4).
#include <QByteArray>

#include <memory>

class QIODevice;

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qsizetype size);
    void addData(const QByteArray &bytes) { addData(bytes.constData(), bytes.size()); }
    // Reads the device to its end; false when a read fails.
    bool addData(QIODevice *device);
    // The 32-byte digest; the hash starts over after it.
    QByteArray result();

    static QByteArray hash(const QByteArray &bytes);

private:
    struct Context;
    std::unique_ptr<Context> _context;
};
