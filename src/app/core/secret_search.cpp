/*
 * Reads the secrets stored for one service name in a single pass over libdbus and returns them as
 * a map of key to text. The search runs in fixed steps on one private connection: find the items,
 * fetch their attributes, agree on a session key by Diffie-Hellman, fetch the sealed secrets,
 * close the session, then pair attributes with secrets by item path. The helpers pass raw byte
 * strings to each other, and a failed step ends the whole search instead of giving a partial map.
 * Libdbus and OpenSSL objects sit in owning pointers, so an early return releases them.
 */
#include "core/secret_search.h"

#include <QByteArray>
#include <QList>
#include <QMessageAuthenticationCode>
#include <dbus/dbus.h>
#include <memory>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <vector>

namespace {

constexpr const char *secretsName = "org.freedesktop.secrets";
constexpr const char *servicePath = "/org/freedesktop/secrets";
constexpr const char *serviceInterface = "org.freedesktop.Secret.Service";
// The Secret Service's encrypted transfer: Diffie-Hellman over the
// 1024-bit MODP group of RFC 2409, HKDF-SHA256 to an AES-128 key, the
// secrets in AES-128-CBC with PKCS#7 padding.
constexpr const char *algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
// 1024 bits / 8 = 128 bytes; the shared value is padded to this length before it is hashed into
// the key.
constexpr int primeBytes = 128;
constexpr int keyBytes = 16;

struct MessageFree
{
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageFree>;

// The connection comes from dbus_bus_get_private, so its owner must close it before dropping the
// last reference; libdbus treats an unclosed private connection as a program error.
struct ConnectionFree
{
    void operator()(DBusConnection *bus) const
    {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionFree>;

// BN_clear_free zeroes the number before freeing it, which matters for the private exponent and
// the shared value.
struct BignumFree
{
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

struct ContextFree
{
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Key material, zeroed by its last holder.
struct Wiped : QByteArray
{
    using QByteArray::QByteArray;
    Wiped(QByteArray bytes) : QByteArray(std::move(bytes)) {}
    Wiped(const Wiped &) = default;
    Wiped &operator=(const Wiped &) = default;
    ~Wiped()
    {
        // isDetached() holds only for the sole owner. Without the test, data() on a shared buffer
        // would first make a copy and zero that copy, leaving the real bytes as they were.
        if (!isEmpty() && isDetached())
            OPENSSL_cleanse(data(), size_t(size()));
    }
};

Message methodCall(const char *path, const char *interface, const char *method)
{
    return Message(dbus_message_new_method_call(secretsName, path, interface, method));
}

// The reply, or null for an error reply or no answer.
Message callAndWait(DBusConnection *bus, DBusMessage *request)
{
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(bus, request, DBUS_TIMEOUT_USE_DEFAULT, &error));
    dbus_error_free(&error);
    return reply;
}

bool appendBytes(DBusMessageIter *into, const QByteArray &bytes)
{
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array))
        return false;
    const char *data = bytes.constData();
    if (!dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, int(bytes.size()))) {
        dbus_message_iter_abandon_container(into, &array);
        return false;
    }
    return dbus_message_iter_close_container(into, &array);
}

bool readBytes(DBusMessageIter *at, QByteArray *bytes)
{
    if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_ARRAY
        || dbus_message_iter_get_element_type(at) != DBUS_TYPE_BYTE)
        return false;
    DBusMessageIter array;
    dbus_message_iter_recurse(at, &array);
    const char *data = nullptr;
    int length = 0;
    // The pointer leads into the message itself, so the bytes are copied before the reply is
    // released.
    dbus_message_iter_get_fixed_array(&array, &data, &length);
    *bytes = QByteArray(data, length);
    return true;
}

// For the two types used here, string and object path, libdbus hands out a const char pointer into
// the message. The type test must come first, because get_basic would write a value of another
// size for other types.
bool readText(DBusMessageIter *at, int type, QByteArray *text)
{
    if (dbus_message_iter_get_arg_type(at) != type)
        return false;
    const char *value = nullptr;
    dbus_message_iter_get_basic(at, &value);
    *text = QByteArray(value);
    return true;
}

// Reads an ao value and appends to the list. The element type is known even for an empty array, so
// that passes and adds nothing, while an array of strings is refused.
bool readPaths(DBusMessageIter *at, QList<QByteArray> *paths)
{
    if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_ARRAY
        || dbus_message_iter_get_element_type(at) != DBUS_TYPE_OBJECT_PATH)
        return false;
    DBusMessageIter array;
    dbus_message_iter_recurse(at, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_OBJECT_PATH; dbus_message_iter_next(&array)) {
        QByteArray path;
        readText(&array, DBUS_TYPE_OBJECT_PATH, &path);
        paths->append(path);
    }
    return true;
}

// a{ss}, inside a variant or not.
bool readAttributes(DBusMessageIter *at, QHash<QByteArray, QByteArray> *attributes)
{
    // Must live as long as the function, since at may point to it after the variant is opened.
    DBusMessageIter inner;
    if (dbus_message_iter_get_arg_type(at) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(at, &inner);
        at = &inner;
    }
    if (dbus_message_iter_get_arg_type(at) != DBUS_TYPE_ARRAY
        || dbus_message_iter_get_element_type(at) != DBUS_TYPE_DICT_ENTRY)
        return false;
    DBusMessageIter array;
    dbus_message_iter_recurse(at, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&array)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&array, &entry);
        QByteArray name, value;
        // Each entry is a name and a value; the iterator has to be moved between them. A false
        // here can leave earlier pairs in the output, which the caller drops.
        if (!readText(&entry, DBUS_TYPE_STRING, &name) || !dbus_message_iter_next(&entry)
            || !readText(&entry, DBUS_TYPE_STRING, &value))
            return false;
        attributes->insert(name, value);
    }
    return true;
}

// HKDF-SHA256 without salt or info, 16 bytes long.
Wiped derivedKey(const QByteArray &shared)
{
    // The extract step: with no salt given, HKDF uses a block of zeros as long as the hash, 32
    // bytes for SHA-256. Qt's hash() takes the message first and the key second.
    const Wiped pseudoRandomKey
        = QMessageAuthenticationCode::hash(shared, QByteArray(32, '\0'), QCryptographicHash::Sha256);
    // The expand step's first block is the HMAC of the empty info and the counter byte 1. It
    // yields 32 bytes, enough for the 16 needed, so no second block follows.
    Wiped block = QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), pseudoRandomKey, QCryptographicHash::Sha256);
    return Wiped(block.left(keyBytes));
}

// The session: the key both ends derived, and its object path.
struct Session
{
    Wiped key;
    QByteArray path;
};

// Offers our public value, receives theirs and derives the key that secrets() later decrypts with.
// The private exponent is fresh for each call and is zeroed on return. None when a number, the
// message or the answer is not as expected.
std::optional<Session> openSession(DBusConnection *bus)
{
    std::unique_ptr<BN_CTX, ContextFree> context(BN_CTX_new());
    const Bignum prime(BN_get_rfc2409_prime_1024(nullptr));
    const Bignum generator(BN_new());
    const Bignum own(BN_new());
    const Bignum ownPublic(BN_new());
    // BN_priv_rand_range draws from 0 up to p - 1. Asking for at least two bits rejects 0 and 1,
    // whose public values would be 1 and 2 and give the exponent away.
    if (!context || !prime || !generator || !own || !ownPublic || !BN_set_word(generator.get(), 2)
        || !BN_priv_rand_range(own.get(), prime.get()) || BN_num_bits(own.get()) < 2
        || !BN_mod_exp(ownPublic.get(), generator.get(), own.get(), prime.get(), context.get()))
        return std::nullopt;
    QByteArray offered(BN_num_bytes(ownPublic.get()), Qt::Uninitialized);
    BN_bn2bin(ownPublic.get(), reinterpret_cast<unsigned char *>(offered.data()));

    Message request = methodCall(servicePath, serviceInterface, "OpenSession");
    if (!request)
        return std::nullopt;
    DBusMessageIter in, variant;
    dbus_message_iter_init_append(request.get(), &in);
    if (!dbus_message_iter_append_basic(&in, DBUS_TYPE_STRING, &algorithm)
        || !dbus_message_iter_open_container(&in, DBUS_TYPE_VARIANT, "ay", &variant))
        return std::nullopt;
    if (!appendBytes(&variant, offered)) {
        dbus_message_iter_abandon_container(&in, &variant);
        return std::nullopt;
    }
    if (!dbus_message_iter_close_container(&in, &variant))
        return std::nullopt;
    const Message reply = callAndWait(bus, request.get());
    DBusMessageIter out, answer;
    QByteArray theirs;
    Session session;
    if (!reply || !dbus_message_iter_init(reply.get(), &out)
        || dbus_message_iter_get_arg_type(&out) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    dbus_message_iter_recurse(&out, &answer);
    if (!readBytes(&answer, &theirs) || !dbus_message_iter_next(&out)
        || !readText(&out, DBUS_TYPE_OBJECT_PATH, &session.path))
        return std::nullopt;

    // Their public value must lie strictly between 1 and p - 1.
    const Bignum peer(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(theirs.constData()), int(theirs.size()), nullptr));
    const Bignum upper(BN_dup(prime.get()));
    const Bignum shared(BN_new());
    // With 0, 1 or p - 1 as their value the shared result could only be 0, 1 or p - 1, whatever
    // our exponent, so the key would be guessable.
    if (!peer || !upper || !shared || !BN_sub_word(upper.get(), 1) || BN_cmp(peer.get(), BN_value_one()) <= 0
        || BN_cmp(peer.get(), upper.get()) >= 0
        || !BN_mod_exp(shared.get(), peer.get(), own.get(), prime.get(), context.get()))
        return std::nullopt;
    // The shared value is as long as the prime, zero-padded in front.
    Wiped sharedBytes(primeBytes, '\0');
    // Both ends hash the value at full length. One that fits in 127 bytes gets a leading zero
    // byte; without it the two keys would differ.
    if (BN_bn2binpad(shared.get(), reinterpret_cast<unsigned char *>(sharedBytes.data()), primeBytes) != primeBytes)
        return std::nullopt;
    session.key = derivedKey(sharedBytes);
    return session;
}

void closeSession(DBusConnection *bus, const QByteArray &path)
{
    Message request = methodCall(path.constData(), "org.freedesktop.Secret.Session", "Close");
    if (request)
        callAndWait(bus, request.get());
}

// AES-128-CBC with a 16-byte key and the padding removed. Since Update holds back the last block,
// 32 sealed bytes around a 20-byte secret give written = 16 and last = 4, and the first 20 bytes
// are returned.
std::optional<QByteArray> decrypted(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed)
{
    // CBC needs a 16-byte iv and whole blocks, and padding makes even an empty secret 16 bytes
    // long, so other sizes cannot be valid.
    if (iv.size() != 16 || sealed.isEmpty() || sealed.size() % 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> cipher(EVP_CIPHER_CTX_new());
    Wiped plain(sealed.size(), '\0');
    int written = 0;
    int last = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    if (!cipher || !EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_cbc(), nullptr, k, v)
        || !EVP_DecryptUpdate(cipher.get(), p, &written, reinterpret_cast<const unsigned char *>(sealed.constData()),
                              int(sealed.size()))
        || !EVP_DecryptFinal_ex(cipher.get(), p + written, &last))
        return std::nullopt;
    return plain.left(written + last);
}

// Object paths of the items whose server attribute equals the service. An empty list is a valid
// answer and differs from none; one locked item is enough for none.
std::optional<QList<QByteArray>> unlockedItems(DBusConnection *bus, const QString &service)
{
    Message request = methodCall(servicePath, serviceInterface, "SearchItems");
    if (!request)
        return std::nullopt;
    const QByteArray value = service.toUtf8();
    const char *name = "server";
    const char *text = value.constData();
    DBusMessageIter in, array, entry;
    dbus_message_iter_init_append(request.get(), &in);
    if (!dbus_message_iter_open_container(&in, DBUS_TYPE_ARRAY, "{ss}", &array))
        return std::nullopt;
    if (!dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) {
        dbus_message_iter_abandon_container(&in, &array);
        return std::nullopt;
    }
    const bool filled = dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name)
        && dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &text);
    if (!filled || !dbus_message_iter_close_container(&array, &entry)) {
        dbus_message_iter_abandon_container(&array, &entry);
        dbus_message_iter_abandon_container(&in, &array);
        return std::nullopt;
    }
    if (!dbus_message_iter_close_container(&in, &array))
        return std::nullopt;
    const Message reply = callAndWait(bus, request.get());
    DBusMessageIter out;
    QList<QByteArray> unlocked, locked;
    if (!reply || !dbus_message_iter_init(reply.get(), &out) || !readPaths(&out, &unlocked)
        || !dbus_message_iter_next(&out) || !readPaths(&out, &locked) || !locked.isEmpty())
        return std::nullopt;
    return unlocked;
}

// The attributes of each item, asked for all at once.
std::optional<QList<QHash<QByteArray, QByteArray>>> itemAttributes(DBusConnection *bus, const QList<QByteArray> &items)
{
    struct PendingFree
    {
        void operator()(DBusPendingCall *call) const
        {
            dbus_pending_call_cancel(call);
            dbus_pending_call_unref(call);
        }
    };
    // All requests go out before the first wait, so n items cost about one round trip rather than
    // n.
    std::vector<std::unique_ptr<DBusPendingCall, PendingFree>> pending;
    const char *interface = "org.freedesktop.Secret.Item";
    const char *property = "Attributes";
    for (const QByteArray &item : items) {
        Message request(
            dbus_message_new_method_call(secretsName, item.constData(), "org.freedesktop.DBus.Properties", "Get"));
        DBusPendingCall *call = nullptr;
        // On a closed connection libdbus reports success but leaves call null, hence the last
        // test.
        if (!request
            || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                         DBUS_TYPE_INVALID)
            || !dbus_connection_send_with_reply(bus, request.get(), &call, DBUS_TIMEOUT_USE_DEFAULT) || !call)
            return std::nullopt;
        pending.emplace_back(call);
    }
    QList<QHash<QByteArray, QByteArray>> all;
    for (const auto &call : pending) {
        // Waiting in the order of sending keeps all.at(i) matched to items.at(i), whichever answer
        // arrives first; searchSecretService relies on it.
        dbus_pending_call_block(call.get());
        const Message reply(dbus_pending_call_steal_reply(call.get()));
        DBusMessageIter out;
        QHash<QByteArray, QByteArray> attributes;
        // Unlike the blocking call, a pending call also delivers errors and timeouts as a reply,
        // so the message type has to be tested.
        if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN
            || !dbus_message_iter_init(reply.get(), &out) || !readAttributes(&out, &attributes))
            return std::nullopt;
        all.append(attributes);
    }
    return all;
}

// Item path to its secret, decrypted.
std::optional<QHash<QByteArray, QByteArray>> secrets(DBusConnection *bus, const Session &session,
                                                     const QList<QByteArray> &items)
{
    Message request = methodCall(servicePath, serviceInterface, "GetSecrets");
    if (!request)
        return std::nullopt;
    DBusMessageIter in, array;
    dbus_message_iter_init_append(request.get(), &in);
    if (!dbus_message_iter_open_container(&in, DBUS_TYPE_ARRAY, DBUS_TYPE_OBJECT_PATH_AS_STRING, &array))
        return std::nullopt;
    for (const QByteArray &item : items) {
        const char *path = item.constData();
        if (!dbus_message_iter_append_basic(&array, DBUS_TYPE_OBJECT_PATH, &path)) {
            dbus_message_iter_abandon_container(&in, &array);
            return std::nullopt;
        }
    }
    const char *sessionPath = session.path.constData();
    if (!dbus_message_iter_close_container(&in, &array)
        || !dbus_message_iter_append_basic(&in, DBUS_TYPE_OBJECT_PATH, &sessionPath))
        return std::nullopt;
    const Message reply = callAndWait(bus, request.get());
    DBusMessageIter out, entries;
    if (!reply || !dbus_message_iter_init(reply.get(), &out) || dbus_message_iter_get_arg_type(&out) != DBUS_TYPE_ARRAY
        || dbus_message_iter_get_element_type(&out) != DBUS_TYPE_DICT_ENTRY)
        return std::nullopt;
    // Keyed by item path, since the answer is a dictionary and its order need not follow the
    // request.
    QHash<QByteArray, QByteArray> found;
    dbus_message_iter_recurse(&out, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, secret;
        QByteArray item, secretSession, iv, sealed;
        dbus_message_iter_recurse(&entries, &entry);
        if (!readText(&entry, DBUS_TYPE_OBJECT_PATH, &item) || !dbus_message_iter_next(&entry)
            || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRUCT)
            return std::nullopt;
        dbus_message_iter_recurse(&entry, &secret);
        // The secret is a struct of session path, iv, sealed bytes and content type. The first is
        // read only to check its type and step on; the last stays unread.
        if (!readText(&secret, DBUS_TYPE_OBJECT_PATH, &secretSession) || !dbus_message_iter_next(&secret)
            || !readBytes(&secret, &iv) || !dbus_message_iter_next(&secret) || !readBytes(&secret, &sealed))
            return std::nullopt;
        std::optional<QByteArray> plain = decrypted(session.key, iv, sealed);
        if (!plain)
            return std::nullopt;
        found.insert(item, *plain);
    }
    return found;
}

} // namespace

std::optional<QHash<QString, QString>> searchSecretService(const QString &service)
{
    DBusError error;
    dbus_error_init(&error);
    // Declared before everything that uses it, so it is closed last, on each return.
    const Connection bus(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
    dbus_error_free(&error);
    if (!bus)
        return std::nullopt;
    // A private connection would otherwise end the program when the bus goes.
    dbus_connection_set_exit_on_disconnect(bus.get(), false);
    const std::optional<QList<QByteArray>> items = unlockedItems(bus.get(), service);
    if (!items)
        return std::nullopt;
    QHash<QString, QString> result;
    if (items->isEmpty())
        return result;
    const std::optional<QList<QHash<QByteArray, QByteArray>>> attributes = itemAttributes(bus.get(), *items);
    if (!attributes)
        return std::nullopt;
    const std::optional<Session> session = openSession(bus.get());
    if (!session)
        return std::nullopt;
    const std::optional<QHash<QByteArray, QByteArray>> values = secrets(bus.get(), *session, *items);
    // Closed before the test below, so the session ends on both outcomes.
    closeSession(bus.get(), session->path);
    if (!values)
        return std::nullopt;
    // The first item of a key counts, as with a search of the client library.
    for (qsizetype i = 0; i < items->size(); ++i) {
        const QString key = QString::fromUtf8(attributes->at(i).value("user"));
        if (key.isEmpty() || result.contains(key))
            continue;
        const auto value = values->constFind(items->at(i));
        // The service left out an item it had listed; a gap would look like a missing key, so the
        // whole search gives none.
        if (value == values->cend())
            return std::nullopt;
        const bool base64 = attributes->at(i).value("type") == "base64";
        result.insert(key, QString::fromUtf8(base64 ? QByteArray::fromBase64(*value) : *value));
    }
    return result;
}
