// A publisher's own downloader without a compiler: `vorn brand` writes its server, its
// public keys and its window title into a copy of a built executable (Linux or Windows),
// in a block reserved for them. The program reads the block at start; what it holds takes
// the place of the build's defaults, and the environment variables still win over it.
//
// The block is 4096 bytes of initialised read-only data: a 32-byte marker, then the values
// as UTF-8 lines ("server=...", "keys=...", "title=..."), then zeros. Only bytes inside it
// change, so the copy stays a valid executable of the same size (less a signature, which
// no longer matches and is taken off).
//
// Threads: every function may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vorn {

struct BrandValues {
    QString Server;        // scheme and host (and port) of the publisher's server
    QString PublisherKeys; // comma-separated base64 public keys, as VORN_PUBLISHER_KEYS
    QString Title;         // the window's title

    bool IsEmpty() const { return Server.isEmpty() && PublisherKeys.isEmpty() && Title.isEmpty(); }
    bool operator==(const BrandValues&) const = default;
};

// What this executable was branded with; empty values where it was not.
const BrandValues& ThisProgramsBrand();

// What is wrong with `values` for a brand, in words; empty when they may be written.
// An empty value is left as the build made it.
QString BrandValuesProblem(const BrandValues& values);

enum class BrandStatus {
    Branded,
    NoBlock,    // not a build of this program (or one from before branding existed)
    ManyBlocks, // the marker more than once: which block is the program's cannot be told
    BadValues,  // BrandValuesProblem said no
    TooLarge,   // the values do not fit in the block
};

struct BrandOutcome {
    BrandStatus Status = BrandStatus::NoBlock;
    QString Message;        // the reason, when not Branded
    QByteArray Image;       // the branded copy, when Branded
    bool WasSigned = false; // the input carried an Authenticode signature, now taken off
};

// `image` (a whole executable file) with its block holding `values` and nothing of an
// earlier brand. A Windows signature is taken off: it covers the block's bytes.
BrandOutcome BrandImage(const QByteArray& image, const BrandValues& values);
// The values an executable file was branded with (empty values where it was not); empty
// when it holds no block.
std::optional<BrandValues> ReadBrand(const QByteArray& image);

} // namespace vorn
