/*
 * Feeds bytes to an OpenSSL digest context in pieces and gives the SHA-256 digest, after which the
 * same object can hash anew.
 */
#include "core/sha256.h"

#include <QIODevice>

#include <openssl/evp.h>

struct Sha256::Context
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : _context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(_context->md, EVP_sha256(), nullptr);
}

// Defined here because Context must be complete where unique_ptr deletes it.
Sha256::~Sha256() = default;

void Sha256::addData(const char *data, qsizetype size)
{
    if (size > 0)
        EVP_DigestUpdate(_context->md, data, size_t(size));
}

bool Sha256::addData(QIODevice *device)
{
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device->read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        // Zero bytes count as success only at the end; bytes already read stay in the hash.
        if (n == 0)
            return device->atEnd();
        addData(buffer.constData(), n);
    }
}

QByteArray Sha256::result()
{
    // OpenSSL's largest digest is 64 bytes; truncating leaves 32.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    EVP_DigestFinal_ex(_context->md, reinterpret_cast<unsigned char *>(digest.data()), &size);
    digest.truncate(int(size));
    EVP_DigestInit_ex(_context->md, EVP_sha256(), nullptr);
    return digest;
}

QByteArray Sha256::hash(const QByteArray &bytes)
{
    Sha256 h;
    h.addData(bytes);
    return h.result();
}
