// The publisher's list page: entries of a URL, ";" and an MD5 digest, separated by "|"
// (or a line break), turned into the ordered entries (the batch makes its tasks of them).
#pragma once

#include "uHttpClient.h"
#include "uIndexManifest.h"
#include "uListSignature.h"
#include "uMirrors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct DownloadListEntry {
    QString Url;
    QString MD5;
    int Position = 0; // 1-based, among the page's entries (malformed ones counted)
};

// Why an entry of the page names no file it could fetch.
enum class MalformedEntry {
    Empty,    // nothing between two "|" ("||")
    NoDigest, // no ";" and digest after the URL, or an empty digest
    NoUrl,    // nothing before the ";"
    NotAUrl,  // the address is not an absolute http or https one with a server
    TooLong,  // more than MaxListEntryChars characters: no address is that long
};

struct MalformedListEntry {
    int Position = 0; // 1-based, among the page's entries
    QString Text;     // the entry as written (empty for an empty one)
    MalformedEntry Why = MalformedEntry::Empty;
};

struct ParsedDownloadList {
    std::vector<DownloadListEntry> Entries;    // the well-formed ones, in page order
    std::vector<MalformedListEntry> Malformed; // the others, in page order
};

// The most a downloader takes: a list page of more bytes, or of more entries (malformed
// ones counted), is refused as a whole. A game of 200 000 files lists about 20 MB.
constexpr qint64 MaxListBytes = qint64(256) * 1024 * 1024;
constexpr qsizetype MaxListEntries = 1'000'000;
struct ListLimits {
    qint64 Bytes = MaxListBytes;
    qsizetype Entries = MaxListEntries;
};
// The caps in force: MaxListBytes and MaxListEntries, each only lowered by the environment
// variable VORN_LIST_LIMITS ("BYTES,ENTRIES") when it is set, so tests reach them. Any
// thread (reads the environment).
ListLimits ConfiguredListLimits();
// An entry longer than this is malformed (TooLong) and only its start is kept.
constexpr qsizetype MaxListEntryChars = 16 * 1024;

// Reads a list page as its text arrives, in pieces cut anywhere. The format:
// - entries are separated by "|" and by line breaks (CR, LF); white space (codes 1 to 32)
//   around an entry is not part of it, and white space followed by "http://" or
//   "https://" separates entries too, as older lists wrote them; other white space inside
//   an entry is part of its address;
// - an entry is the address, ";" and the digest: the last ";" separates the digest, except
//   that fields after a field of 32 hex digits (a size, say) are ignored and that digest
//   is taken; a ";" before it belongs to the address;
// - an entry or a field in double quotes keeps "|", ";" and line breaks inside (two quotes
//   stand for one), and a closing quote ends the entry;
// - the address must be absolute, http or https (any case), with a server; a space, a
//   control character, a character outside ASCII and " < > ` { } in its path or query are
//   percent-encoded as a browser sends them (UTF-8), a tab is dropped;
// - a leading byte-order mark is dropped, a NUL character ends the page, a trailing "|"
//   adds no entry, and an empty entry is one between two "|" (or before the first).
// Every entry counts: a malformed one is kept with its place, so one bad entry hides none
// after it. Belongs to one thread at a time.
class DownloadListParser {
public:
    void Feed(QStringView text);
    // Entries so far, malformed ones counted.
    qsizetype Count() const { return position_; }
    // The page's entries; the parser is then empty.
    ParsedDownloadList Finish();

private:
    enum class Boundary { Start, Bar, Other };
    void EndEntry();
    void TakeEntry(QStringView text);
    void Append(QStringView text);

    QString entry_;
    bool begun_ = false;        // the entry in hand has a character that is not blank
    bool quoted_ = false;       // inside the quotes of a quoted entry
    bool quotePending_ = false; // a quote inside quotes, the next character undecided
    bool blankInside_ = false;  // the unquoted entry in hand holds white space
    bool tooLong_ = false;
    bool firstText_ = true; // no character read yet: a byte-order mark may come
    bool ended_ = false;    // a NUL came
    Boundary last_ = Boundary::Start;
    int position_ = 0;
    ParsedDownloadList list_;
};

// Every entry of a list page, in page order (DownloadListParser's format). Any thread.
ParsedDownloadList ParseDownloadList(QStringView text);

// The address of an entry as a request sends it: trimmed, percent-encoded as a browser
// does; empty when it is not an absolute http or https address with a server. Any thread.
QString CheckedEntryUrl(QStringView text);

struct DownloadListResult {
    vorn::HttpOutcome Outcome;
    std::vector<DownloadListEntry> Entries; // empty unless the fetch succeeded
    // The page's malformed entries (also when none was well formed and Outcome failed);
    // the front ends name each one and do not report success.
    std::vector<MalformedListEntry> Malformed;
    // With publisher keys, what the list's signature said; a list whose signature does
    // not hold has failed (Outcome BadAnswer) and names no entry.
    vorn::SignatureVerdict Signature = vorn::SignatureVerdict::NotChecked;
    // The page came but its signature file could not be fetched (a 503, a broken
    // connection): Outcome is that request's failure, not the page's.
    bool SignatureUnanswered = false;
    // The serial and product of a signature that holds (serial 0: it has none).
    vorn::ListSerial Serial;
    // Why the serials taken refused the list (Rollback, SerialsUnreadable), in English.
    QString SerialProblem;
    // The servers that serve the list's files besides its own (Empty(): none), from the
    // mirrors file beside the list; with keys, only one the signature covers.
    vorn::MirrorSet Mirrors;
    // Why a mirrors file was not used (None: there was none, or it was), and the detail in
    // English. The list itself is taken all the same: its files come from their own URLs.
    vorn::MirrorsRefusal MirrorsRefused = vorn::MirrorsRefusal::None;
    QString MirrorsProblem;
    // The files' chunk indexes, from the manifest beside the list that the mirrors file
    // names (so a signature covering that file covers it); none without one. Why one named
    // was not taken, in English: the files are then updated by fetching them whole.
    std::vector<vorn::IndexManifestEntry> Indexes;
    QString IndexesProblem;
};

// Limits for fetching the list: it must never hold its caller for ever (TotalTimeout is
// the time to the answer, then the page may take one more second for every 16 KiB), and a
// page of more than MaxListBytes is refused (TooLarge), as is one of more than
// MaxListEntries.
vorn::HttpSettings DownloadListHttpSettings();

// Fetches the list page, parsing it as it arrives; a page that names no file fails
// (BadAnswer). With `keys`, the signature file "<url>.sig" is fetched too (same limits)
// and checked over the page's bytes, all of them, before any entry is taken; with `serialsPath`
// too, a list whose signature holds is also judged, and recorded, by the serials taken
// (uListSerials.h). The mirrors file "<url>.mirrors" is fetched too (none there: no mirrors),
// and the index manifest "<url>.indexes" when the mirrors file names one. Any
// thread; blocks until done, out of time, or `shouldStop` (polled) says so.
DownloadListResult FetchDownloadList(
    const QString& url, const vorn::HttpSettings& settings = DownloadListHttpSettings(),
    std::function<bool()> shouldStop = {}, const std::vector<vorn::PublisherKey>& keys = {},
    const QString& serialsPath = {});
