// The index manifest: which listed files have a chunk index (uChunkIndex.h) and the digest
// of each index's head, served beside the list page as "<list page>.indexes". Its digest
// goes into the mirrors file (uMirrors.h), so a signature covering that file covers every
// index: the manifest names each head's digest, each head its groups' hashes, each group
// its chunks' hashes. Text:
//   vorn-indexes 1
//   index: <BLAKE2b-256 of the index's head, 64 hex digits> <the head's size> <file URL>
//   index: ...
// The file URL is the list entry's; its index is served at that URL with ".vornidx" after
// it, on the list's server and on every mirror alike. Unknown names and blank lines are
// ignored, so the file can carry more later.
//
// Threads: every function may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vorn {

struct IndexManifestEntry {
    QString FileUrl;       // as the list names the file
    QByteArray HeadDigest; // 64 lower-case hex digits
    qint64 HeadSize = 0;   // the bytes a downloader fetches first
};

// Where the index of the file at `fileUrl` is served.
QString IndexUrlFor(const QString& fileUrl);

// Whether `text` begins as a manifest does; what does not is none at all (a server's own
// page for a missing file, say).
bool LooksLikeIndexManifest(const QByteArray& text);

QByteArray WriteIndexManifest(const std::vector<IndexManifestEntry>& entries);
// The manifest's entries; empty, with the reason in English in `why`, when it is not one
// (no first line, an entry without digest, size or URL, a URL named twice).
std::optional<std::vector<IndexManifestEntry>> ParseIndexManifest(const QByteArray& text,
                                                                  QString* why = nullptr);
// What the mirrors file carries for a manifest: SHA-256 of its bytes, 64 lower-case hex.
QByteArray IndexManifestDigest(const QByteArray& text);

} // namespace vorn
