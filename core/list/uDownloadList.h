// The publisher's list page: entries of a URL, ";" and an MD5 digest, separated by "|"
// or white space, turned into the ordered entries (the batch makes its tasks of them).
#pragma once

#include "uHttpClient.h"
#include "uListSignature.h"
#include "uMirrors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Splits delimited text: tokens end at the delimiter or at white space (codes 1 to 32),
// a token in double quotes keeps both (two quotes inside stand for one), an empty
// token stays, and a delimiter that is the text's last character adds an empty token.
// A NUL character ends the text. Any thread.
QStringList SplitDelimitedText(const QString& text, QChar delimiter,
                               QChar quote = QLatin1Char('"'));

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

// Every entry of a list page, in page order: the well-formed ones, and each malformed one
// with its place, so one bad entry hides none after it. A leading byte-order mark is
// dropped, CR and LF separate as white space does, a NUL character ends the page, and a
// trailing "|" adds no entry.
// Any thread.
ParsedDownloadList ParseDownloadList(QString text);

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
};

// Limits for fetching the list: it must never hold its caller for ever, and a page of
// more than 1 MiB is not a list.
vorn::HttpSettings DownloadListHttpSettings();

// Fetches and parses the list page; a page that names no file fails (BadAnswer). With
// `keys`, the signature file "<url>.sig" is fetched too (same limits) and checked over
// the page's bytes before anything is parsed; with `serialsPath` too, a list whose signature
// holds is also judged, and recorded, by the serials taken (uListSerials.h). The mirrors
// file "<url>.mirrors" is fetched too (none there: no mirrors). Any thread;
// blocks until done, out of time, or `shouldStop` (polled) says so.
DownloadListResult FetchDownloadList(
    const QString& url, const vorn::HttpSettings& settings = DownloadListHttpSettings(),
    std::function<bool()> shouldStop = {}, const std::vector<vorn::PublisherKey>& keys = {},
    const QString& serialsPath = {});
