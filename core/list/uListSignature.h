// Signed lists: the publisher signs the list page with an Ed25519 key (libsodium), and a
// downloader built with the publisher's public keys takes only a list whose signature
// verifies, so nobody on the path can hand it a list (and an installer) of their own.
//
// The signature file, served beside the list page as "<list page>.sig", is text:
//   vorn-list-signature 1
//   key: <the key's id, 16 hex digits>
//   expires: <UTC time as 2027-01-31T00:00:00Z, or never>
//   signature: <base64 of the Ed25519 signature>
// The signature covers the first line and the "expires" line (each with its "\n") and
// then the list page's bytes exactly as served.
//
// The second form adds the list's serial and product, so a downloader can refuse an older
// list served again (uListSerials.h); its first line says "2", which keeps the two forms'
// signed bytes apart:
//   vorn-list-signature 2
//   key: ...
//   expires: ...
//   serial: <a whole number from 1>
//   product: <the publisher's name for what the list serves, UTF-8, one line>
//   signature: ...
// It covers the first line, "expires", "serial" and "product" (each with its "\n"), then
// the page. A file of the first form has serial 0 and no product.
//
// The third form also covers the mirrors file served beside the list (uMirrors.h), so
// nobody on the path can add a server; its first line says "3", and after "product":
//   mirrors: <MirrorsFileDigest of the mirrors file, 64 hex digits>
// It covers what the second form covers, with the "mirrors" line after "product".
//
// Threads: every function may be called from any thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace vorn {

enum class SignatureVerdict {
    NotChecked, // no key is configured: the list is taken as it is
    Valid,
    Missing,    // no signature file
    Malformed,  // a signature file that is not one (truncated, garbled)
    UnknownKey, // signed with a key this downloader does not carry
    Wrong,      // the signature does not match the list's bytes
    Expired,    // valid, but past its expiry time
    // Valid, but older than a list already taken under this key and product, or of the
    // same serial with other bytes (uListSerials.h).
    Rollback,
    // Valid, but the record of the serials taken cannot be read or written, so whether it
    // is older cannot be told.
    SerialsUnreadable,
};

// What a signature file says of its list, beside the signature itself.
struct ListSerial {
    quint64 Serial = 0; // 0: a file of the first form, which has none
    QString Product;    // empty with serial 0
};

// The largest serial a signature file may carry (18 digits: no overflow anywhere).
constexpr quint64 MaxListSerial = 999'999'999'999'999'999ULL;
// Whether `product` may name a product in a signature file: not empty, at most 200
// characters, no control characters.
bool IsValidProduct(const QString& product);

struct PublisherKey {
    QByteArray Public; // 32 bytes; empty for a configured text that is not a key
    QString Id;
};

// The keys of a comma-separated text of base64 public keys. `bad` (when given) receives
// the first entry that is not a key; such an entry is kept as a key that matches nothing,
// so a mistyped configuration refuses lists instead of accepting them unsigned.
std::vector<PublisherKey> ParsePublisherKeys(const QString& text, QString* bad = nullptr);
// The build's keys (the CMake cache variable VORN_PUBLISHER_KEYS) or those `vorn brand`
// wrote (uBrand.h), or those of the environment variable of the same name when it is set.
std::vector<PublisherKey> ConfiguredPublisherKeys();

struct KeyPair {
    QByteArray Public; // 32 bytes
    QByteArray Secret; // 64 bytes
};
KeyPair GenerateKeyPair();
// 16 hex digits naming a public key in signature files.
QString KeyIdOf(const QByteArray& publicKey);

// The signature file for `list`; `expires` empty: never. With `serial`, of the second
// form, or of the third with `mirrorsDigest` (MirrorsFileDigest of the mirrors file);
// empty (a serial of 0 or past MaxListSerial, an invalid product, a digest that is not 64
// hex digits or without a serial) when it cannot be made.
QByteArray SignList(const QByteArray& list, const KeyPair& key,
                    const std::optional<QDateTime>& expires,
                    const std::optional<ListSerial>& serial = std::nullopt,
                    const QByteArray& mirrorsDigest = {});
// What `signatureFile` (empty optional: none was served) says of `list` for `keys`, at
// `now`. Without keys: NotChecked. Never Rollback or SerialsUnreadable: the serials taken
// are not this function's business. `serial` (when given) receives the file's serial and
// product, `keyId` its key's id, and `mirrorsDigest` the mirrors digest it covers (empty:
// none), once it is known to be Valid or Expired.
SignatureVerdict VerifyList(const QByteArray& list, const std::optional<QByteArray>& signatureFile,
                            const std::vector<PublisherKey>& keys, const QDateTime& now,
                            ListSerial* serial = nullptr, QString* keyId = nullptr,
                            QByteArray* mirrorsDigest = nullptr);
// The serial and product a signature file claims, without checking the signature (for
// `vorn publish`, which counts on from the file it replaces); empty when it is no
// signature file.
std::optional<ListSerial> ClaimedSerial(const QByteArray& signatureFile);

// A secret key file: created with owner-only access, never over an existing file. False,
// with the reason in `error`, when it cannot be written.
bool WriteSecretKeyFile(const QString& path, const KeyPair& key, QString* error);
// The key pair of a secret key file; empty, with the reason in `error`, when unreadable.
std::optional<KeyPair> ReadSecretKeyFile(const QString& path, QString* error);

} // namespace vorn
