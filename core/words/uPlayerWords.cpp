/*
 * Builds the sentences that tell a player about progress, failures, retries, signatures, mirrors
 * and checks. Each function is given a state and returns a translated text; nothing is kept
 * between calls. Larger sentences are put together from smaller ones: a batch problem or a task's
 * trouble takes in the words for the attempt, which take in those for the request. Sizes, time
 * spans and lists of names have one shared formatter each, so they read alike everywhere. Some
 * texts end in a colon and a space or begin with a space, because they are pieces for a longer
 * line.
 */
#include "uPlayerWords.h"

#include "uFileNames.h"
#include "uListSerials.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace vorn {
namespace {

// The words are English in the source; the window installs their Chinese translation,
// the command line the one of its locale (uTranslations).
struct PlayerWords {
    // Gives the struct a static tr() whose context is "vorn::PlayerWords". Translations are looked
    // up under that string, so changing it here without changing the translation files turns the
    // texts back into English.
    Q_DECLARE_TR_FUNCTIONS(vorn::PlayerWords)
};

// ", retry in 8 s", or ", retrying" once the countdown has run out.
QString RetryWords(qint64 seconds) {
    // 8 gives ", retry in 8 s"; 0 and anything below give ", retrying".
    return seconds > 0 ? PlayerWords::tr(", retry in %1 s").arg(seconds)
                       : PlayerWords::tr(", retrying");
}

} // namespace

// The range test also keeps the cast to int, which the plural form needs, from losing anything:
// 999 is worded by tr, while 1000 goes to the locale and becomes "1.0 kB" where the decimal sign
// is a point.
QString FormatBytes(qint64 bytes, const QLocale& locale) {
    // Below a kilobyte Qt writes its own English "bytes" whatever the player's language.
    if (bytes > -1000 && bytes < 1000)
        return PlayerWords::tr("%n bytes", nullptr, int(bytes));
    // The units are SI's (kB, MB, GB), so their steps are 1000: 5000 bytes is "5.0 kB",
    // never the 1024-step "4.9 kB" that its unit contradicts.
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString FormatDuration(std::chrono::seconds span) {
    // A negative span counts as zero and gives "0 s".
    const qint64 s = std::max<qint64>(0, span.count());
    // From an hour on the seconds are dropped, not rounded: 3725 s gives 3725 / 3600 = 1 and 125 /
    // 60 = 2, so "1 h 2 min".
    if (s >= 3600)
        return PlayerWords::tr("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
    // 125 s gives "2 min 5 s", and 3599 s, the longest span worded here, "59 min 59 s".
    if (s >= 60)
        return PlayerWords::tr("%1 min %2 s").arg(s / 60).arg(s % 60);
    return PlayerWords::tr("%1 s").arg(s);
}

// Yields for example "3/10 files · 1.5 MB/s · 2 min 5 s left". Parts without a value are left out,
// so the line may be the file count alone.
QString DescribeProgress(const TBatchProgress& progress) {
    // tr puts the total in place of %n and picks the plural form by it; the arg call then fills
    // %1. FilesShown, when it is set, takes precedence over FilesDone, even when it is zero.
    QStringList parts{PlayerWords::tr("%1/%n files", nullptr, progress.Files)
                          .arg(progress.FilesShown.value_or(progress.FilesDone))};
    if (progress.BytesPerSecond > 0)
        parts.append(PlayerWords::tr("%1/s").arg(FormatBytes(qint64(progress.BytesPerSecond))));
    // Tests whether an estimate exists, not whether it is above zero: an estimate of zero still
    // shows "0 s left".
    if (progress.Remaining)
        parts.append(PlayerWords::tr("%1 left").arg(FormatDuration(*progress.Remaining)));
    return parts.join(QStringLiteral(" · "));
}

// Wraps the whole progress line, so a speed or remaining time still set in the progress is shown
// behind "paused" too.
QString DescribePaused(const TBatchProgress& progress) {
    return PlayerWords::tr("paused · %1").arg(DescribeProgress(progress));
}

// The file count chooses the plural form although it stands last in the sentence; the bytes go
// into %1.
QString DescribeKeptFromEarlier(const TKeptWork& kept) {
    return PlayerWords::tr("the earlier downloads will be continued · %1 downloaded (%n files)",
                           nullptr, kept.Files)
        .arg(FormatBytes(kept.Bytes));
}

QString DescribeChangedOnServer(int files) {
    return PlayerWords::tr("%n files changed on the server and are fetched again", nullptr, files);
}

// Both sizes go in with one arg call, matched by number: Kept is %1 and Fetch is %2. A translation
// may swap their places in the sentence.
QString DescribeUpdates(const TUpdateWork& work) {
    return PlayerWords::tr("updating %n files: keeping %1, downloading %2", nullptr, work.Files)
        .arg(FormatBytes(work.Kept), FormatBytes(work.Fetch));
}

QString DescribeFileUpdate(qint64 kept, qint64 fetched) {
    return PlayerWords::tr("updated: kept %1, downloaded %2")
        .arg(FormatBytes(kept), FormatBytes(fetched));
}

QString DescribeDigestRepair(const QString& fileName) {
    return PlayerWords::tr("%1: MD5 check failed, repairing: only the parts that differ are "
                           "downloaded")
        .arg(fileName);
}

QString DescribeUpdatedOnServer(int files) {
    return PlayerWords::tr("%n files changed on the server and are updated: only what changed is "
                           "downloaded",
                           nullptr, files);
}

// The total goes through %n and so decides the plural form; the number checked so far is plain
// text in %1.
QString DescribeChecking(int checked, int total) {
    return PlayerWords::tr("checking %1/%n files", nullptr, total).arg(checked);
}

QString DescribeInstallerCheck() {
    return PlayerWords::tr("checking the installer");
}

QString DescribeAllDownloaded(int files) {
    return PlayerWords::tr("all %n files downloaded", nullptr, files);
}

// False does not mean "kept by choice": the words then say that the file could not be read.
QString DescribeDigestFault(bool deleted) {
    return deleted ? PlayerWords::tr("MD5 check failed, deleted")
                   : PlayerWords::tr("MD5 check failed, cannot read the file");
}

// The same two messages as DescribeDigestFault with the file's name in front. They are separate
// strings to translate, so a change to one has to be made in the other as well.
QString DescribeDigestFailure(const QString& fileName, bool deleted) {
    return (deleted ? PlayerWords::tr("%1: MD5 check failed, deleted")
                    : PlayerWords::tr("%1: MD5 check failed, cannot read the file"))
        .arg(fileName);
}

// Words for one ended attempt. The local error decides, and only Http goes on to the request's
// words; None gives an empty text even if end.Http holds a failure. The save folder is used for
// FolderNotWritable alone, and end.Detail is shown only where opening or writing failed.
QString DescribeFailure(const TAttemptEnd& end, const QString& saveFolder) {
    switch (end.Error) {
    case TTaskError::None:
        return QString();
    case TTaskError::NameRefused:
        // Only the file system's refusal has the system's words (too long, say).
        if (!end.Detail.isEmpty())
            return PlayerWords::tr("the save folder cannot store a file of this name (too "
                                   "long, or characters it does not take); skipped");
        // Reached when the refusal came with an empty Detail.
        return PlayerWords::tr("the name cannot be saved (unsafe, or the name of the "
                               "program's files); skipped");
    case TTaskError::NameTaken:
        return PlayerWords::tr("an earlier file of the list has the same name; skipped");
    case TTaskError::NotRegularFile:
        return PlayerWords::tr("a link or folder of that name is in the way; not overwritten");
    case TTaskError::FileBusy:
        return PlayerWords::tr("the file is in use by another program");
    case TTaskError::FolderNotWritable:
        // toNativeSeparators shows the path the way the player's system writes it: on Windows
        // "C:/Games" becomes "C:\Games".
        return PlayerWords::tr("cannot write to the save folder: %1")
            .arg(QDir::toNativeSeparators(saveFolder));
    case TTaskError::CannotOpen:
        return PlayerWords::tr("cannot open the file: %1").arg(end.Detail);
    case TTaskError::DiskFull:
        return PlayerWords::tr("not enough disk space");
    case TTaskError::WriteFailed:
        return PlayerWords::tr("cannot write the file: %1").arg(end.Detail);
    case TTaskError::FileMoved:
        return PlayerWords::tr("the file was moved or deleted while it downloaded");
    case TTaskError::Http:
        break;
    }
    return DescribeHttpFailure(end.Http);
}

// The library's own text (end.Http.Message) stays out: it is English and technical; the
// front ends log it.
QString DescribeHttpFailure(const HttpOutcome& outcome) {
    // The cause comes before the status, in the same order as in FailureCode, so the sentence and
    // the machine code tell of the same thing. A new cause needs an entry in both places.
    switch (outcome.Cause) {
    case HttpCause::Refused:
        // The same sentence as for status ConnectFailed below; only the machine codes keep the two
        // apart.
        return PlayerWords::tr("cannot connect to the server");
    case HttpCause::NameNotFound:
        return PlayerWords::tr("the server is not found (its address does not resolve)");
    case HttpCause::Proxy:
        return PlayerWords::tr("cannot connect to the proxy");
    case HttpCause::Tls:
        return PlayerWords::tr("the secure connection failed (certificate or encryption)");
    case HttpCause::Reset:
        return PlayerWords::tr("the connection was broken");
    case HttpCause::ShortBody:
        return PlayerWords::tr("the connection broke before the file was complete");
    case HttpCause::Stalled:
        return PlayerWords::tr("the download stalled");
    case HttpCause::InsecureRedirect:
        return PlayerWords::tr("the server redirected a secure address to an insecure one; "
                               "refused");
    case HttpCause::UnsupportedScheme:
        return PlayerWords::tr("the address uses a protocol the downloader does not speak; "
                               "refused");
    case HttpCause::Malformed: // said as any wrong answer
    case HttpCause::WrongRange:
    case HttpCause::None:
        break;
    }
    switch (outcome.Status) {
    // No failure, so no words. A caller that sets the result behind a colon has to look at the
    // status first.
    case HttpStatus::Ok:
    case HttpStatus::Stopped:
        return QString();
    case HttpStatus::HttpError:
        return PlayerWords::tr("the server answered %1").arg(outcome.ResponseCode);
    case HttpStatus::ConnectFailed:
        return PlayerWords::tr("cannot connect to the server");
    case HttpStatus::TimedOut:
        return PlayerWords::tr("the server did not answer for a long time");
    case HttpStatus::TooManyRedirects:
        return PlayerWords::tr("the server redirected too many times");
    case HttpStatus::TooLarge:
        return PlayerWords::tr("the server sent too much");
    case HttpStatus::BadAnswer:
        return PlayerWords::tr("the server's answer is wrong");
    case HttpStatus::WriteFailed:
        return PlayerWords::tr("cannot write the file");
    case HttpStatus::Failed:
        break;
    }
    // Status Failed with no cause that has words of its own ends here.
    return PlayerWords::tr("network error");
}

// One full line for a task: its name, what went wrong and, if a retry is planned, the countdown
// and the number of failures. DescribeTaskTrouble makes the same line without the name.
QString DescribeTaskProblem(const DFile& task, int failures,
                            std::optional<std::chrono::steady_clock::time_point> retryDue,
                            std::chrono::steady_clock::time_point now) {
    // The name and the failure enter the text below in a single arg call. An address often holds
    // escapes such as "%20"; with two calls in a row, the second could take one in the name for a
    // place marker.
    const TAttemptEnd end = task.LastAttempt();
    // A refused name is shown as listed: decoded it may hold a path or a control character.
    QString text = PlayerWords::tr("%1: %2").arg(
        ShownFileName(task.Url()), DescribeFailure(end, QFileInfo(task.FileName).absolutePath()));
    // Without a due time the line ends after the failure; the failure count is then left out too,
    // however high it is.
    if (retryDue) {
        // Rounds up, so 7.2 s left reads 8 and 0.3 s reads 1: zero shows only once the due time
        // has come.
        const auto left = std::chrono::ceil<std::chrono::seconds>(*retryDue - now);
        // A due time in the past gives a negative count, held at 0 here, so this line stays at
        // "retry in 0 s" where DescribeTaskTrouble changes to "retrying".
        text += PlayerWords::tr(", retry in %1 s").arg(std::max<qint64>(0, left.count()));
        // After a first failure the count would tell nothing new, so it appears from the second
        // on.
        if (failures > 1)
            text += PlayerWords::tr(" (attempt %1)").arg(failures);
    }
    return text;
}

namespace {

// An entry as written, fit for a line: a publisher's junk may be long or hold control
// characters (inside quotes).
QString ShownEntry(const QString& text) {
    // Counted in QChars, the ellipsis included.
    constexpr qsizetype Longest = 80;
    QString shown = text;
    // Each control character is replaced one for one, so a line break or tab cannot split the
    // message and the length tested below stays the same.
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(QChar::ReplacementCharacter);
    // Cuts out the middle and keeps both ends: 80 / 2 - 1 = 39 characters, the ellipsis and the
    // last 40 make 80 again. The end is worth keeping because an entry's digest follows its
    // address.
    if (shown.size() > Longest)
        shown = shown.left(Longest / 2 - 1) + QStringLiteral("…") + shown.right(Longest / 2);
    return shown;
}

} // namespace

QString DescribeMalformedEntry(const MalformedListEntry& entry) {
    const QString text = ShownEntry(entry.Text);
    switch (entry.Why) {
    case MalformedEntry::Empty:
        // Only the position can point to an empty entry, as it has no text to quote.
        return PlayerWords::tr("entry %1 is empty (nothing between two \"|\")").arg(entry.Position);
    case MalformedEntry::NoDigest:
        return PlayerWords::tr("entry %1 \"%2\" has no MD5 digest (;md5)")
            .arg(entry.Position)
            .arg(text);
    case MalformedEntry::NoUrl:
        return PlayerWords::tr("entry %1 \"%2\" has no address before the \";\"")
            .arg(entry.Position)
            .arg(text);
    case MalformedEntry::NotAUrl:
        return PlayerWords::tr("entry %1 \"%2\" is not a file's address (http:// or https:// "
                               "and a server)")
            .arg(entry.Position)
            .arg(text);
    case MalformedEntry::TooLong:
        return PlayerWords::tr("entry %1 \"%2\" is longer than %3 characters")
            .arg(entry.Position)
            .arg(text)
            .arg(MaxListEntryChars);
    }
    return QString();
}

QString DescribeListOverLimit() {
    // Asked anew on each call, so the sentence names the limits configured at that moment and not
    // fixed numbers.
    const ListLimits limits = ConfiguredListLimits();
    return PlayerWords::tr("the list is larger than a downloader takes (%1 or %2 entries at most)")
        .arg(FormatBytes(limits.Bytes))
        .arg(limits.Entries);
}

// Ends in a colon and a space: the caller puts the entries behind it.
QString DescribeMalformedCount(int count) {
    return PlayerWords::tr("%n entries of the download list are malformed and skipped: ", nullptr,
                           count);
}

// Each refusal picks a clause for the sentence at the end; None returns at once, so a mirrors file
// that was not refused gives no text.
QString DescribeMirrorsRefusal(vorn::MirrorsRefusal refusal, const QString& detail) {
    QString why;
    switch (refusal) {
    case vorn::MirrorsRefusal::None:
        return QString();
    case vorn::MirrorsRefusal::Unanswered:
        why = PlayerWords::tr("the server did not give the mirrors file");
        break;
    case vorn::MirrorsRefusal::Unreadable:
        why = PlayerWords::tr("the mirrors file is damaged");
        break;
    case vorn::MirrorsRefusal::NotSigned:
        why = PlayerWords::tr("the list's signature does not cover the mirrors file");
        break;
    case vorn::MirrorsRefusal::Differs:
        why = PlayerWords::tr("the mirrors file does not match the list's signature (it may have "
                              "been tampered with)");
        break;
    }
    // The brackets are written even around an empty detail, so the caller should have something to
    // put there.
    return PlayerWords::tr("mirrors not used: %1 (%2); the files come from the list's own server")
        .arg(why, detail);
}

// Reasons that fit the common form "now from … (…)" only set the clause and go on to the last
// line. A changed file and the two moves for speed need other facts, so they return sentences of
// their own. The failure text is read for AttemptFailed only.
QString DescribeServerMove(const QString& file, const TServerMove& move, const QString& failure) {
    QString why;
    switch (move.Why) {
    case TServerMoveWhy::AttemptFailed:
        why = failure;
        break;
    case TServerMoveWhy::DigestMismatch:
        why = PlayerWords::tr("its file failed the digest check");
        break;
    case TServerMoveWhy::TriedLess:
        why = PlayerWords::tr("it has failed other files");
        break;
    case TServerMoveWhy::ChangedOnServer:
        // Does not name the server moved from: the sentence speaks of one server, where the file
        // changed while it was being fetched.
        return PlayerWords::tr("%1: fetched once more from %2 (the file changed there while it "
                               "was fetched, and failed the digest check)")
            .arg(file, move.To);
    case TServerMoveWhy::Faster:
        // The arguments follow the markers' numbers, not the sentence: paces of 2000000 and 500000
        // give "(2.0 MB/s, against 500.0 kB/s from …)". A pace loses its fraction of a byte in the
        // cast.
        return PlayerWords::tr(
                   "%1: now from %2, which gives it faster (%3/s, against %4/s from %5)")
            .arg(file, move.To, FormatBytes(qint64(move.ToPace)),
                 FormatBytes(qint64(move.FromPace)), move.From);
    case TServerMoveWhy::FasterForOthers:
        return PlayerWords::tr("%1: from %2, which gave the files before it faster (%3/s, against "
                               "%4/s from %5)")
            .arg(file, move.To, FormatBytes(qint64(move.ToPace)),
                 FormatBytes(qint64(move.FromPace)), move.From);
    }
    // The server left behind stands in the brackets with its reason, as in "a.zip: now from B (A:
    // the connection was broken)".
    return PlayerWords::tr("%1: now from %2 (%3: %4)").arg(file, move.To, move.From, why);
}

QString DescribeFromMirror(int files, const QString& server) {
    return PlayerWords::tr("%n files from the mirror %1", nullptr, files).arg(server);
}

// Empty for a list that is valid or was not checked. DescribeBatchProblem tests for that, so a new
// verdict without words here would get its general sentence.
QString DescribeSignature(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::NotChecked:
    case SignatureVerdict::Valid:
        return QString();
    case SignatureVerdict::Missing:
        return PlayerWords::tr("the list is not signed");
    case SignatureVerdict::Malformed:
        return PlayerWords::tr("the list's signature file is damaged");
    case SignatureVerdict::UnknownKey:
        return PlayerWords::tr("the list was not signed with the publisher's key");
    case SignatureVerdict::Wrong:
        return PlayerWords::tr("the list does not match its signature (it may have been "
                               "tampered with)");
    case SignatureVerdict::Expired:
        return PlayerWords::tr("the list's signature has expired");
    case SignatureVerdict::Rollback:
        return PlayerWords::tr("the list is older than one already used (an old list may have "
                               "been served again)");
    case SignatureVerdict::SerialsUnreadable:
        // The one verdict that is about a file on the player's own machine, so its path is shown.
        return PlayerWords::tr("the record of the lists used cannot be read: %1")
            .arg(QDir::toNativeSeparators(DefaultListSerialsPath()));
    }
    return QString();
}

// Each problem reads its own arguments and ignores the rest: the list's outcome for NoList, the
// missing bytes for DiskFull, the folder for FolderNotWritable, the verdict for ListSignature.
QString DescribeBatchProblem(TBatchProblem problem, const HttpOutcome& listOutcome,
                             qint64 bytesShort, const QString& saveFolder,
                             SignatureVerdict signature) {
    switch (problem) {
    case TBatchProblem::None:
        return QString();
    case TBatchProblem::NoList:
        // A list that is too large gets the configured limits instead of the general "the server
        // sent too much". This looks at the status directly and so goes before any cause.
        return PlayerWords::tr("cannot get the download list: %1")
            .arg(listOutcome.Status == HttpStatus::TooLarge ? DescribeListOverLimit()
                                                            : DescribeHttpFailure(listOutcome));
    case TBatchProblem::FolderNotWritable:
        return PlayerWords::tr("cannot write to the save folder: %1")
            .arg(QDir::toNativeSeparators(saveFolder));
    case TBatchProblem::DiskFull:
        // With 1500000 bytes short it reads "not enough disk space, 1.5 MB more needed".
        return PlayerWords::tr("not enough disk space, %1 more needed")
            .arg(FormatBytes(bytesShort));
    case TBatchProblem::ListSignature: {
        // An empty reason would leave a colon with nothing behind it, so the sentence without one
        // is taken.
        const QString why = DescribeSignature(signature);
        return why.isEmpty()
                   ? PlayerWords::tr("the download list failed its verification")
                   : PlayerWords::tr("the download list failed its verification: %1").arg(why);
    }
    }
    return QString();
}

// The failure and retry of one task without its name, for places that show the name themselves.
QString DescribeTaskTrouble(const DFile& task, int failures,
                            std::optional<std::chrono::steady_clock::time_point> retryDue,
                            std::chrono::steady_clock::time_point now) {
    const TAttemptEnd end = task.LastAttempt();
    QString text = DescribeFailure(end, QFileInfo(task.FileName).absolutePath());
    if (retryDue) {
        // A countdown that reached zero would stand still for as long as the retry runs.
        const auto left = std::chrono::ceil<std::chrono::seconds>(*retryDue - now);
        // Rounded up above, so 0.3 s left still reads "retry in 1 s"; at or past the due time
        // RetryWords says ", retrying".
        text += RetryWords(left.count());
        if (failures > 1)
            text += PlayerWords::tr(" (attempt %1)").arg(failures);
    }
    return text;
}

// A reason that all the files share is said once in brackets; an empty one leaves the brackets
// out. The names follow behind the colon.
QString DescribeFilesInTrouble(int count, const QString& sharedReason) {
    return sharedReason.isEmpty()
               ? PlayerWords::tr("%n files in trouble: ", nullptr, count)
               : PlayerWords::tr("%n files in trouble (%1): ", nullptr, count).arg(sharedReason);
}

// Begins with a space because it is set behind a name: " (the download stalled) and others, retry
// in 8 s". The reason belongs to that first file, the countdown to whichever retry comes soonest.
QString DescribeMoreInTrouble(const QString& firstReason,
                              std::optional<std::chrono::seconds> soonestRetry) {
    QString text = firstReason.isEmpty() ? PlayerWords::tr(" and others")
                                         : PlayerWords::tr(" (%1) and others").arg(firstReason);
    if (soonestRetry)
        text += RetryWords(soonestRetry->count());
    return text;
}

// DescribeFailure ends both name errors with "skipped", which would be said twice beside the words
// of DescribeFilesSkipped. These two are therefore worded shorter.
QString DescribeSkipReason(const TAttemptEnd& end, const QString& saveFolder) {
    switch (end.Error) {
    case TTaskError::NameRefused:
        return PlayerWords::tr("the name cannot be saved");
    case TTaskError::NameTaken:
        return PlayerWords::tr("the same name as an earlier file");
    // Unlike the other switches this one has a default, so a new error gets DescribeFailure's
    // words here without a compiler warning.
    default:
        return DescribeFailure(end, saveFolder);
    }
}

QString DescribeFilesSkipped(int count, const QString& sharedReason) {
    return sharedReason.isEmpty()
               ? PlayerWords::tr("%n files skipped: ", nullptr, count)
               : PlayerWords::tr("%n files skipped (%1): ", nullptr, count).arg(sharedReason);
}

QString DescribeEndWithoutRefused(int refused) {
    return PlayerWords::tr("%n files cannot be downloaded, and downloading again cannot mend "
                           "that. Please tell the publisher!",
                           nullptr, refused);
}

// The names go through DescribeFileList, so a long list is cut to three and a count.
// DescribeRefusedFiles is the bare opening for a caller that adds the names itself.
QString DescribeRefusedList(const QStringList& names) {
    return PlayerWords::tr("cannot be downloaded: %1").arg(DescribeFileList(names));
}

QString DescribeCheckTheComplete(int complete) {
    return PlayerWords::tr("Check the %n downloaded files?", nullptr, complete);
}

// Asks the question with the missing names in it, again three at most.
QString DescribeOpenInstallerWithout(const QStringList& missing) {
    return PlayerWords::tr("Files missing: %1. Open the installer anyway?")
        .arg(DescribeFileList(missing));
}

QString DescribeRefusedFiles() {
    return PlayerWords::tr("cannot be downloaded, please tell the publisher: ");
}

QString DescribeListLoading() {
    return PlayerWords::tr("getting the download list…");
}

// The readable form of the state that NoThreadCode reports: a wait that ends without the player's
// help, not a failure.
QString DescribeNoThread() {
    return PlayerWords::tr("the system will not start another thread; waiting, and trying again "
                           "by itself");
}

QString DescribeNoticeLoading() {
    return PlayerWords::tr("loading the notice…");
}

QString DescribeNoticeMissing(const HttpOutcome& outcome) {
    // A request that went well can only lead here with an empty page, so Ok() chooses that reason;
    // otherwise the request's own failure is named.
    const QString why = outcome.Ok() ? PlayerWords::tr("the server's notice is empty")
                                     : DescribeHttpFailure(outcome);
    return PlayerWords::tr("the notice cannot be shown: %1").arg(why);
}

QString DescribeFileList(const QStringList& names) {
    // The second argument sets this string apart from other uses of ", " and tells the translator
    // its purpose, so a language can use its own list mark.
    const QString separator = PlayerWords::tr(", ", "between the names of a list of files");
    // Up to three names are all shown, and an empty list gives an empty text.
    if (names.size() <= 3)
        return names.join(separator);
    // The count is that of the whole list, not of the names left out: five names give "a, b, c and
    // others, 5 files".
    return PlayerWords::tr("%1 and others, %n files", nullptr, int(names.size()))
        .arg(names.mid(0, 3).join(separator));
}

// One line for each list that is not empty, and an empty text when all four are. The parameters
// share one type, so two swapped by a caller still compile and only show as wrong words. The lines
// do not follow the parameters' order: missing files come second, next to the deleted ones that
// are also downloaded again.
QString DescribeFailedChecks(const QStringList& deleted, const QStringList& unreadable,
                             const QStringList& mismatched, const QStringList& missing) {
    QStringList lines;
    if (!deleted.isEmpty())
        lines.append(PlayerWords::tr("failed the check, deleted, to be downloaded again: %1")
                         .arg(DescribeFileList(deleted)));
    if (!missing.isEmpty())
        lines.append(
            PlayerWords::tr("missing, to be downloaded again: %1").arg(DescribeFileList(missing)));
    if (!unreadable.isEmpty())
        lines.append(
            PlayerWords::tr("cannot be read, not checked: %1").arg(DescribeFileList(unreadable)));
    if (!mismatched.isEmpty())
        lines.append(PlayerWords::tr("failed the check twice, the files on the server do not "
                                     "match the download list: %1")
                         .arg(DescribeFileList(mismatched)));
    return lines.join(QLatin1Char('\n'));
}

QString DescribeListMismatch() {
    return PlayerWords::tr("The files on the server do not match the download list; "
                           "downloading again cannot mend that. Please tell the publisher!");
}

QString DescribeMismatchedFiles() {
    return PlayerWords::tr("do not match the download list, please tell the publisher: ");
}

} // namespace vorn
