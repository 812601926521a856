// Mirrors: other servers that serve the same files as the list's own base address, so a
// player does not wait on one host that is down, throttled or refusing.
//
// The publisher serves them beside the list page as "<list page>.mirrors", text of
// "name: value" lines (unknown names, blank lines and lines without ": " are ignored, so
// the file can carry other settings later):
//   vorn-mirrors 1
//   base: <the address the list's URLs start with, no trailing "/">
//   mirror: <another address serving the same paths below it>
//   mirror: ...
//   max-connections: <the most connections a downloader may open for one file; optional>
//   indexes: <IndexManifestDigest of the index manifest beside the list; optional>
// A URL of the list that starts with "<base>/" may come from "<mirror>/" and the same rest.
//
// A signature of the third form (uListSignature.h) carries the digest of this file's
// exact bytes: with publisher keys only a file the signature covers is taken.
//
// Threads: every function may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

struct MirrorSet {
    QString Base;        // the list's own base address; empty: no mirrors
    QStringList Mirrors; // the other bases, in the publisher's order, none twice
    // The publisher's cap on the connections one file may take from its servers (it may
    // hold with no mirrors at all); empty: none.
    std::optional<int> MaxConnections = std::nullopt;
    // The digest of the files' index manifest (uIndexManifest.h), so a signature covering
    // this file covers every index; empty: the list has no indexes.
    QByteArray IndexesDigest = {};
    bool Empty() const { return Base.isEmpty() || Mirrors.isEmpty(); }
};

// The most connections a publisher's cap can name; a larger number reads as this.
inline constexpr int MostPublisherConnections = 16;

// `url` without trailing "/" when it is an http or https address with a host and no
// query, fragment, white space or character that separates the list's entries and fields;
// empty otherwise. The list's own base is checked the same way.
QString CheckedMirrorBase(const QString& url);

// Whether `text` begins as a mirrors file does (its first line, blanks aside); what does not
// is no mirrors file at all (a server's own page for a missing file, say).
bool LooksLikeMirrorsFile(const QByteArray& text);

// The file's bytes for `set` (its addresses as checked by CheckedMirrorBase).
QByteArray WriteMirrorsFile(const MirrorSet& set);
// What a mirrors file says; empty, with the reason in English in `why`, when it is not
// one (no first line, no base, a base or mirror that is no address, a cap that is not a
// whole number above 0, an indexes digest that is not 64 hex digits). A mirror equal to the base,
// or named twice, is dropped.
std::optional<MirrorSet> ParseMirrorsFile(const QByteArray& text, QString* why = nullptr);

// The digest a signature carries for a mirrors file: SHA-256 of its bytes, 64 lower-case
// hex digits.
QByteArray MirrorsFileDigest(const QByteArray& text);

// `url` with `base` replaced by `server`; empty when `url` does not start with "<base>/".
QString UrlOnServer(const QString& url, const QString& base, const QString& server);

// Why a mirrors file served with a list was not used.
enum class MirrorsRefusal {
    None,
    Unanswered, // the server could not say whether there is one (a 503, a broken link)
    Unreadable, // the file is not a mirrors file
    NotSigned,  // with keys: the list's signature does not cover a mirrors file
    Differs,    // with keys: the signature covers other bytes, or a file that is not there
};

} // namespace vorn
