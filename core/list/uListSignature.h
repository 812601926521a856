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
};

struct PublisherKey {
    QByteArray Public; // 32 bytes; empty for a configured text that is not a key
    QString Id;
};

// The keys of a comma-separated text of base64 public keys. `bad` (when given) receives
// the first entry that is not a key; such an entry is kept as a key that matches nothing,
// so a mistyped configuration refuses lists instead of accepting them unsigned.
std::vector<PublisherKey> ParsePublisherKeys(const QString& text, QString* bad = nullptr);
// The build's keys (the CMake cache variable VORN_PUBLISHER_KEYS), or those of the
// environment variable of the same name when it is set.
std::vector<PublisherKey> ConfiguredPublisherKeys();

struct KeyPair {
    QByteArray Public; // 32 bytes
    QByteArray Secret; // 64 bytes
};
KeyPair GenerateKeyPair();
// 16 hex digits naming a public key in signature files.
QString KeyIdOf(const QByteArray& publicKey);

// The signature file for `list`; `expires` empty: never.
QByteArray SignList(const QByteArray& list, const KeyPair& key,
                    const std::optional<QDateTime>& expires);
// What `signatureFile` (empty optional: none was served) says of `list` for `keys`, at
// `now`. Without keys: NotChecked.
SignatureVerdict VerifyList(const QByteArray& list, const std::optional<QByteArray>& signatureFile,
                            const std::vector<PublisherKey>& keys, const QDateTime& now);

// A secret key file: created with owner-only access, never over an existing file. False,
// with the reason in `error`, when it cannot be written.
bool WriteSecretKeyFile(const QString& path, const KeyPair& key, QString* error);
// The key pair of a secret key file; empty, with the reason in `error`, when unreadable.
std::optional<KeyPair> ReadSecretKeyFile(const QString& path, QString* error);

} // namespace vorn
