#include "uListSignature.h"

#include "uOwnerOnlyFile.h"

#include <QFile>
#include <QList>

#include <sodium.h>

#ifndef VORN_DEFAULT_PUBLISHER_KEYS
#error "VORN_DEFAULT_PUBLISHER_KEYS must be defined by the build"
#endif

namespace vorn {
namespace {

constexpr char FormatTag[] = "vorn-list-signature 1";
constexpr char SecretTag[] = "vorn-secret-key 1";

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray SignedBytes(const QByteArray& expires, const QByteArray& list) {
    return QByteArray(FormatTag) + "\nexpires: " + expires + "\n" + list;
}

QByteArray ExpiryText(const std::optional<QDateTime>& expires) {
    return expires ? expires->toUTC().toString(Qt::ISODate).toLatin1() : QByteArray("never");
}

// The value of "name: value" on `line`; empty when the line is not that.
std::optional<QByteArray> Field(const QByteArray& line, const QByteArray& name) {
    const QByteArray head = name + ": ";
    if (!line.startsWith(head))
        return std::nullopt;
    return line.mid(head.size());
}

std::optional<QByteArray> StrictBase64(const QByteArray& text, qsizetype size) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

std::vector<PublisherKey> ParsePublisherKeys(const QString& text, QString* bad) {
    std::vector<PublisherKey> keys;
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty())
            continue;
        PublisherKey key;
        if (const auto bytes = StrictBase64(trimmed.toLatin1(), crypto_sign_PUBLICKEYBYTES)) {
            key.Public = *bytes;
            key.Id = KeyIdOf(key.Public);
        } else if (bad && bad->isEmpty()) {
            *bad = trimmed;
        }
        keys.push_back(key);
    }
    return keys;
}

std::vector<PublisherKey> ConfiguredPublisherKeys() {
    if (qEnvironmentVariableIsSet("VORN_PUBLISHER_KEYS"))
        return ParsePublisherKeys(qEnvironmentVariable("VORN_PUBLISHER_KEYS"));
    return ParsePublisherKeys(QStringLiteral(VORN_DEFAULT_PUBLISHER_KEYS));
}

KeyPair GenerateKeyPair() {
    KeyPair key;
    if (!SodiumReady())
        return key;
    key.Public.resize(crypto_sign_PUBLICKEYBYTES);
    key.Secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.Public.data()),
                        reinterpret_cast<unsigned char*>(key.Secret.data()));
    return key;
}

QString KeyIdOf(const QByteArray& publicKey) {
    unsigned char hash[8];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(publicKey.data()),
                       std::size_t(publicKey.size()), nullptr, 0);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(hash), sizeof hash).toHex());
}

QByteArray SignList(const QByteArray& list, const KeyPair& key,
                    const std::optional<QDateTime>& expires) {
    if (!SodiumReady() || key.Secret.size() != crypto_sign_SECRETKEYBYTES)
        return QByteArray();
    const QByteArray expiry = ExpiryText(expires);
    const QByteArray message = SignedBytes(expiry, list);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         std::size_t(message.size()),
                         reinterpret_cast<const unsigned char*>(key.Secret.constData()));
    return QByteArray(FormatTag) + "\nkey: " + KeyIdOf(key.Public).toLatin1() +
           "\nexpires: " + expiry + "\nsignature: " + signature.toBase64() + "\n";
}

SignatureVerdict VerifyList(const QByteArray& list, const std::optional<QByteArray>& signatureFile,
                            const std::vector<PublisherKey>& keys, const QDateTime& now) {
    if (keys.empty())
        return SignatureVerdict::NotChecked;
    if (!signatureFile)
        return SignatureVerdict::Missing;
    QByteArray text = *signatureFile;
    if (text.endsWith('\n'))
        text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    if (!SodiumReady() || lines.size() != 4 || lines[0] != FormatTag)
        return SignatureVerdict::Malformed;
    const auto id = Field(lines[1], "key");
    const auto expiry = Field(lines[2], "expires");
    const auto encoded = Field(lines[3], "signature");
    if (!id || !expiry || !encoded)
        return SignatureVerdict::Malformed;
    const auto signature = StrictBase64(*encoded, crypto_sign_BYTES);
    QDateTime expires;
    if (*expiry != "never") {
        expires = QDateTime::fromString(QString::fromLatin1(*expiry), Qt::ISODate);
        if (!expires.isValid())
            return SignatureVerdict::Malformed;
    }
    if (!signature)
        return SignatureVerdict::Malformed;
    const PublisherKey* key = nullptr;
    for (const PublisherKey& k : keys)
        if (!k.Public.isEmpty() && k.Id == QString::fromLatin1(*id))
            key = &k;
    if (!key)
        return SignatureVerdict::UnknownKey;
    const QByteArray message = SignedBytes(*expiry, list);
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(signature->constData()),
            reinterpret_cast<const unsigned char*>(message.constData()),
            std::size_t(message.size()),
            reinterpret_cast<const unsigned char*>(key->Public.constData())) != 0)
        return SignatureVerdict::Wrong;
    if (expires.isValid() && now >= expires)
        return SignatureVerdict::Expired;
    return SignatureVerdict::Valid;
}

bool WriteSecretKeyFile(const QString& path, const KeyPair& key, QString* error) {
    if (key.Secret.size() != crypto_sign_SECRETKEYBYTES) {
        *error = QStringLiteral("no key to write");
        return false;
    }
    // Created owner-only from the first byte, and never over a file that is there.
    QFile file(path);
    if (!CreateOwnerOnly(file, error))
        return false;
    const QByteArray text = QByteArray(SecretTag) + "\n" + key.Secret.toBase64() + "\n";
    if (file.write(text) != text.size() || !file.flush()) {
        *error = file.errorString();
        file.remove(); // half a key is no key
        return false;
    }
    return SyncToDisk(file, error);
}

std::optional<KeyPair> ReadSecretKeyFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.read(4096).trimmed().split('\n');
    const auto secret = lines.size() == 2 && lines[0].trimmed() == SecretTag
                            ? StrictBase64(lines[1].trimmed(), crypto_sign_SECRETKEYBYTES)
                            : std::nullopt;
    if (!secret || !SodiumReady()) {
        *error = QStringLiteral("not a secret key file");
        return std::nullopt;
    }
    KeyPair key;
    key.Secret = *secret;
    key.Public.resize(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(key.Public.data()),
                                 reinterpret_cast<const unsigned char*>(key.Secret.constData()));
    return key;
}

} // namespace vorn
