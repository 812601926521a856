/*
 * Signs list pages and judges the signatures served with them, and handles the keys both need.
 * SignList and VerifyList build the signed bytes through the same SignedHead, so a change there
 * breaks signature files already served. To verify, ParseSignatureFile takes the file apart
 * strictly, the key it names is looked up, and the signed bytes are rebuilt from the parsed fields
 * and the list. The serial, digest and expiry are acted on only once the signature holds. Signing,
 * verifying and making keys all wait for SodiumReady.
 */
#include "uListSignature.h"

#include "uBrand.h"
#include "uOwnerOnlyFile.h"

#include <QFile>
#include <QList>
#include <QStringDecoder>

#include <sodium.h>

#ifndef VORN_DEFAULT_PUBLISHER_KEYS
#error "VORN_DEFAULT_PUBLISHER_KEYS must be defined by the build"
#endif

namespace vorn {
namespace {

constexpr char FormatTag[] = "vorn-list-signature 1";
constexpr char SerialFormatTag[] = "vorn-list-signature 2";
constexpr char MirrorsFormatTag[] = "vorn-list-signature 3";
constexpr char SecretTag[] = "vorn-secret-key 1";

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static runs it
// once, even when threads arrive together, and keeps a failure for the life of the process.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines a signature covers before the list: the first, "expires", in the second
// form "serial" and "product", and in the third "mirrors" too.
QByteArray SignedHead(const QByteArray& expires, const std::optional<ListSerial>& serial,
                      const QByteArray& mirrorsDigest) {
    // A digest alone would be dropped here; SignList refuses one, and ParseSignatureFile sets one
    // only beside a serial.
    if (!serial)
        return QByteArray(FormatTag) + "\nexpires: " + expires + "\n";
    const bool mirrors = !mirrorsDigest.isEmpty();
    QByteArray head = QByteArray(mirrors ? MirrorsFormatTag : SerialFormatTag) +
                      "\nexpires: " + expires + "\nserial: " + QByteArray::number(serial->Serial) +
                      "\nproduct: " + serial->Product.toUtf8() + "\n";
    if (mirrors)
        head += "mirrors: " + mirrorsDigest + "\n";
    return head;
}

// A mirrors digest as written: 64 lower-case hex digits.
bool IsMirrorsDigest(const QByteArray& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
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

// Without the abort flag Qt would skip characters that are not base64. The exact size matters
// because libsodium gets a bare pointer and reads a fixed number of bytes.
std::optional<QByteArray> StrictBase64(const QByteArray& text, qsizetype size) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

// A serial as written: digits only, no leading zero, from 1 to MaxListSerial.
std::optional<quint64> SerialOf(const QByteArray& text) {
    // Eighteen nines is MaxListSerial and fits 64 bits, so the conversion cannot overflow.
    // Refusing "0" and "007" leaves one text per number, so SignedHead, which prints the number
    // again, gets back the bytes that were signed.
    if (text.isEmpty() || text.size() > 18 || text.startsWith('0'))
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return text.toULongLong();
}

// A signature file taken apart; empty when it is not one.
struct SignatureFile {
    QByteArray KeyId;
    // Kept as text because SignedHead needs the publisher's exact bytes, which formatting Expires
    // again might not give.
    QByteArray Expiry;                // as written
    QDateTime Expires;                // invalid: never
    std::optional<ListSerial> Serial; // the second and third forms'
    QByteArray MirrorsDigest;         // the third form's
    QByteArray Signature;
};

std::optional<SignatureFile> ParseSignatureFile(QByteArray text) {
    // One final newline is dropped, else split would add an empty line and the exact counts below
    // would fail. A second one, or CRLF line ends, make the file malformed.
    if (text.endsWith('\n'))
        text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    // Tag and line count must agree: 4 lines for the first form, 6 for the second, 7 for the
    // third. The third counts as a serial form too, so both share the parsing of serial and
    // product.
    const bool mirrorsForm = lines.size() == 7 && lines[0] == MirrorsFormatTag;
    const bool serialForm = mirrorsForm || (lines.size() == 6 && lines[0] == SerialFormatTag);
    if (!serialForm && (lines.size() != 4 || lines[0] != FormatTag))
        return std::nullopt;
    const auto id = Field(lines[1], "key");
    const auto expiry = Field(lines[2], "expires");
    const auto encoded = Field(lines.back(), "signature");
    if (!id || !expiry || !encoded)
        return std::nullopt;
    SignatureFile file;
    file.KeyId = *id;
    file.Expiry = *expiry;
    if (serialForm) {
        const auto serialText = Field(lines[3], "serial");
        const auto productText = Field(lines[4], "product");
        const auto serial = serialText ? SerialOf(*serialText) : std::nullopt;
        if (!serial || !productText)
            return std::nullopt;
        // SignedHead encodes the product back to UTF-8, so a bad sequence, decoded to a
        // replacement character, would give other bytes than those signed.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString product = utf8.decode(*productText);
        if (utf8.hasError() || !IsValidProduct(product))
            return std::nullopt;
        file.Serial = ListSerial{*serial, product};
        if (mirrorsForm) {
            const auto digest = Field(lines[5], "mirrors");
            if (!digest || !IsMirrorsDigest(*digest))
                return std::nullopt;
            file.MirrorsDigest = *digest;
        }
    }
    // Only the word "never" leaves Expires invalid, which VerifyList takes as no expiry; a garbled
    // time makes the file malformed instead of everlasting.
    if (*expiry != "never") {
        file.Expires = QDateTime::fromString(QString::fromLatin1(*expiry), Qt::ISODate);
        if (!file.Expires.isValid())
            return std::nullopt;
    }
    const auto signature = StrictBase64(*encoded, crypto_sign_BYTES);
    if (!signature)
        return std::nullopt;
    file.Signature = *signature;
    return file;
}

} // namespace

bool IsValidProduct(const QString& product) {
    if (product.isEmpty() || product.size() > 200)
        return false;
    // A newline is a control character; refusing it keeps the product on its one line of the
    // signature file.
    for (const QChar c : product)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Blank entries are skipped, so a text of commas gives no keys, which VerifyList answers with
// NotChecked. An entry that is not a key goes in with Public and Id empty. `bad` must come in
// empty, as text already in it is not replaced.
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
    // Being set is what counts: an empty variable still wins and gives no keys, while an empty
    // brand value falls through to the build's.
    if (qEnvironmentVariableIsSet("VORN_PUBLISHER_KEYS"))
        return ParsePublisherKeys(qEnvironmentVariable("VORN_PUBLISHER_KEYS"));
    if (const QString& branded = ThisProgramsBrand().PublisherKeys; !branded.isEmpty())
        return ParsePublisherKeys(branded);
    return ParsePublisherKeys(QStringLiteral(VORN_DEFAULT_PUBLISHER_KEYS));
}

// When libsodium cannot start, both halves come back empty, and SignList and WriteSecretKeyFile
// refuse such a pair by its size.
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

// Eight hash bytes make the 16 digits. Another hash or length would rename every key, and
// VerifyList would answer UnknownKey for files already signed.
QString KeyIdOf(const QByteArray& publicKey) {
    unsigned char hash[8];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(publicKey.data()),
                       std::size_t(publicKey.size()), nullptr, 0);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(hash), sizeof hash).toHex());
}

QByteArray SignList(const QByteArray& list, const KeyPair& key,
                    const std::optional<QDateTime>& expires,
                    const std::optional<ListSerial>& serial, const QByteArray& mirrorsDigest) {
    if (!SodiumReady() || key.Secret.size() != crypto_sign_SECRETKEYBYTES)
        return QByteArray();
    if (serial &&
        (serial->Serial < 1 || serial->Serial > MaxListSerial || !IsValidProduct(serial->Product) ||
         (!mirrorsDigest.isEmpty() && !IsMirrorsDigest(mirrorsDigest))))
        return QByteArray();
    // Only a form with a serial has room for a digest; without this check SignedHead would drop it
    // and the signature would silently not cover the mirrors.
    if (!serial && !mirrorsDigest.isEmpty())
        return QByteArray();
    const QByteArray expiry = ExpiryText(expires);
    const QByteArray head = SignedHead(expiry, serial, mirrorsDigest);
    const QByteArray message = head + list;
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         std::size_t(message.size()),
                         reinterpret_cast<const unsigned char*>(key.Secret.constData()));
    // The file is the signed head with the key's line put in second place.
    const qsizetype firstLine = head.indexOf('\n') + 1;
    // For a first form without expiry the head is "vorn-list-signature 1\nexpires: never\n" and
    // firstLine is 22, just past the first newline. The key line is not signed; changing it only
    // makes VerifyList look up another key, or none. The id comes from key.Public, which must
    // therefore be the partner of key.Secret.
    return head.left(firstLine) + "key: " + KeyIdOf(key.Public).toLatin1() + "\n" +
           head.mid(firstLine) + "signature: " + signature.toBase64() + "\n";
}

SignatureVerdict VerifyList(const QByteArray& list, const std::optional<QByteArray>& signatureFile,
                            const std::vector<PublisherKey>& keys, const QDateTime& now,
                            ListSerial* serial, QString* keyId, QByteArray* mirrorsDigest) {
    if (keys.empty())
        return SignatureVerdict::NotChecked;
    if (!signatureFile)
        return SignatureVerdict::Missing;
    // A libsodium that cannot start ends in Malformed as well, so it can never lead to Valid.
    const auto file = SodiumReady() ? ParseSignatureFile(*signatureFile) : std::nullopt;
    if (!file)
        return SignatureVerdict::Malformed;
    const PublisherKey* key = nullptr;
    // An entry that was not a key has an empty Id and would match a file whose key value is empty.
    // Skipping it keeps the verifying call below from reading 32 bytes out of an empty array.
    for (const PublisherKey& k : keys)
        if (!k.Public.isEmpty() && k.Id == QString::fromLatin1(file->KeyId))
            key = &k;
    if (!key)
        return SignatureVerdict::UnknownKey;
    const QByteArray message = SignedHead(file->Expiry, file->Serial, file->MirrorsDigest) + list;
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(file->Signature.constData()),
            reinterpret_cast<const unsigned char*>(message.constData()),
            std::size_t(message.size()),
            reinterpret_cast<const unsigned char*>(key->Public.constData())) != 0)
        return SignatureVerdict::Wrong;
    // On the earlier verdicts the out parameters keep what the caller put there; from here on the
    // fields are the signer's word.
    if (serial)
        *serial = file->Serial.value_or(ListSerial{});
    if (keyId)
        *keyId = key->Id;
    if (mirrorsDigest)
        *mirrorsDigest = file->MirrorsDigest;
    // The expiry instant itself already counts as expired. Coming after the signature check,
    // Expired is said only of a list the key signed.
    if (file->Expires.isValid() && now >= file->Expires)
        return SignatureVerdict::Expired;
    return SignatureVerdict::Valid;
}

// An empty optional means no signature file at all; a serial of 0 means one of the first form.
std::optional<ListSerial> ClaimedSerial(const QByteArray& signatureFile) {
    const auto file = ParseSignatureFile(signatureFile);
    if (!file)
        return std::nullopt;
    return file->Serial.value_or(ListSerial{});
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
    // A file as written is 107 bytes: 17 of tag, 88 of base64 and two newlines. The limit keeps a
    // wrong path from loading a huge file, and the trims let CRLF line ends through.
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
    // Only the secret is stored; libsodium's 64-byte secret key carries the public key in its
    // second half, so the pair is restored from it.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(key.Public.data()),
                                 reinterpret_cast<const unsigned char*>(key.Secret.constData()));
    return key;
}

} // namespace vorn
