/*
 * Turns the results of requests, attempts, list checks and server moves into fixed English strings
 * that never pass through translation. The functions hand over to each other: a move caused by a
 * failed attempt takes that attempt's code, and an attempt that ended in its request takes the
 * request's code. A batch without a list puts a prefix before the request's code. An empty string
 * means that there is nothing to report. No state is kept, so the result depends on the arguments
 * alone.
 */
#include "uFailureCodes.h"

namespace vorn {

QString FailureCode(const HttpOutcome& outcome) {
    // The cause is asked first because it is the more exact: a ConnectFailed request gives
    // "connection-refused" when its cause is Refused, and "connect-failed" when its cause is None.
    switch (outcome.Cause) {
    case HttpCause::Refused:
        return QStringLiteral("connection-refused");
    case HttpCause::NameNotFound:
        return QStringLiteral("name-not-resolved");
    case HttpCause::Proxy:
        return QStringLiteral("proxy-failed");
    case HttpCause::Tls:
        return QStringLiteral("tls-failed");
    case HttpCause::Reset:
        return QStringLiteral("connection-reset");
    case HttpCause::ShortBody:
        return QStringLiteral("short-body");
    case HttpCause::Stalled:
        return QStringLiteral("stalled");
    case HttpCause::InsecureRedirect:
        return QStringLiteral("insecure-redirect");
    case HttpCause::UnsupportedScheme:
        return QStringLiteral("unsupported-scheme");
    case HttpCause::Malformed: // the status's code: bad-answer
    case HttpCause::WrongRange:
    case HttpCause::None:
        break;
    }
    switch (outcome.Status) {
    case HttpStatus::Ok:
    // Reached only when the cause above gave no code. A stopped request counts as not failed, so
    // it looks the same here as a good one.
    case HttpStatus::Stopped:
        return QString();
    case HttpStatus::HttpError:
        return QStringLiteral("http-%1").arg(outcome.ResponseCode);
    case HttpStatus::ConnectFailed:
        return QStringLiteral("connect-failed");
    case HttpStatus::TimedOut:
        return QStringLiteral("timed-out");
    case HttpStatus::TooManyRedirects:
        return QStringLiteral("too-many-redirects");
    case HttpStatus::TooLarge:
        return QStringLiteral("too-large");
    case HttpStatus::BadAnswer:
        return QStringLiteral("bad-answer");
    case HttpStatus::WriteFailed:
        return QStringLiteral("write-failed");
    case HttpStatus::Failed:
        break;
    }
    // Status Failed without a telling cause ends here, as would a value outside the enum.
    return QStringLiteral("network-error");
}

QString FailureCode(const TAttemptEnd& end) {
    // The local error decides alone. With None the result is empty whatever end.Http holds; only
    // Http passes the question on to the request.
    switch (end.Error) {
    case TTaskError::None:
        return QString();
    case TTaskError::NameRefused:
        return QStringLiteral("name-refused");
    case TTaskError::NameTaken:
        return QStringLiteral("name-taken");
    case TTaskError::NotRegularFile:
        return QStringLiteral("not-a-regular-file");
    case TTaskError::FileBusy:
        return QStringLiteral("file-busy");
    case TTaskError::FolderNotWritable:
        return QStringLiteral("folder-not-writable");
    case TTaskError::CannotOpen:
        return QStringLiteral("cannot-open");
    case TTaskError::DiskFull:
        return QStringLiteral("disk-full");
    case TTaskError::WriteFailed:
        return QStringLiteral("write-failed");
    case TTaskError::FileMoved:
        return QStringLiteral("file-moved");
    case TTaskError::Http:
        break;
    }
    return FailureCode(end.Http);
}

QString NoThreadCode() {
    return QStringLiteral("no-thread");
}

QString MalformedEntryCode(MalformedEntry why) {
    switch (why) {
    case MalformedEntry::Empty:
        return QStringLiteral("entry-empty");
    case MalformedEntry::NoDigest:
        return QStringLiteral("entry-no-digest");
    case MalformedEntry::NoUrl:
        return QStringLiteral("entry-no-url");
    case MalformedEntry::NotAUrl:
        return QStringLiteral("entry-not-a-url");
    case MalformedEntry::TooLong:
        return QStringLiteral("entry-too-long");
    }
    // The switch has no default, so a compiler can warn about an enumerator without a code. This
    // line only serves a value outside the enum.
    return QString();
}

QString MirrorsRefusalCode(MirrorsRefusal refusal) {
    switch (refusal) {
    case MirrorsRefusal::None:
        return QString();
    case MirrorsRefusal::Unanswered:
        return QStringLiteral("unanswered");
    case MirrorsRefusal::Unreadable:
        return QStringLiteral("unreadable");
    case MirrorsRefusal::NotSigned:
        return QStringLiteral("not-signed");
    case MirrorsRefusal::Differs:
        return QStringLiteral("differs");
    }
    return QString();
}

// The attempt is read for AttemptFailed alone; for the other reasons its content has no effect.
QString ServerMoveCode(const TServerMove& move, const TAttemptEnd& end) {
    switch (move.Why) {
    case TServerMoveWhy::DigestMismatch:
        return QStringLiteral("digest-mismatch");
    case TServerMoveWhy::TriedLess:
        return QStringLiteral("tried-less");
    case TServerMoveWhy::ChangedOnServer:
        return QStringLiteral("changed-on-server");
    case TServerMoveWhy::Faster:
        return QStringLiteral("faster");
    case TServerMoveWhy::FasterForOthers:
        return QStringLiteral("faster-for-others");
    case TServerMoveWhy::AttemptFailed:
        break;
    }
    return FailureCode(end);
}

QString SignatureCode(SignatureVerdict verdict) {
    switch (verdict) {
    // Both give an empty code, so a reader of the code cannot tell a verified list from one that
    // was not checked.
    case SignatureVerdict::NotChecked:
    case SignatureVerdict::Valid:
        return QString();
    case SignatureVerdict::Missing:
        return QStringLiteral("missing");
    case SignatureVerdict::Malformed:
        return QStringLiteral("malformed");
    case SignatureVerdict::UnknownKey:
        return QStringLiteral("unknown-key");
    case SignatureVerdict::Wrong:
        return QStringLiteral("wrong");
    case SignatureVerdict::Expired:
        return QStringLiteral("expired");
    case SignatureVerdict::Rollback:
        return QStringLiteral("rollback");
    case SignatureVerdict::SerialsUnreadable:
        return QStringLiteral("serials-unreadable");
    }
    return QString();
}

// The list's outcome matters for NoList only. A list cut off for its size gives
// "no-list:too-large".
QString ProblemCode(TBatchProblem problem, const HttpOutcome& listOutcome) {
    switch (problem) {
    case TBatchProblem::None:
        return QString();
    case TBatchProblem::NoList:
        return QStringLiteral("no-list:") + FailureCode(listOutcome);
    case TBatchProblem::FolderNotWritable:
        return QStringLiteral("folder-not-writable");
    case TBatchProblem::DiskFull:
        return QStringLiteral("disk-full");
    case TBatchProblem::ListSignature:
        // Says only that the signature was refused; which way it failed comes from SignatureCode.
        return QStringLiteral("list-signature");
    }
    return QString();
}

} // namespace vorn
