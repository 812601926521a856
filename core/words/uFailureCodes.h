// Stable machine codes for every failure and batch problem ("http-404", "disk-full",
// "connection-refused", "name-refused" ...), for launchers and scripts that read what the
// command line reports. A code, once given out, keeps its meaning.
//
// Threads: every function may be called from any thread.
#pragma once

#include "uBatchTypes.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uHttpClient.h"
#include "uListSignature.h"

#include <QString>

namespace vorn {

// The code of a failed request; empty when it did not fail (or was stopped).
QString FailureCode(const HttpOutcome& outcome);
// The code of a failed attempt: its local error, or its request's code.
QString FailureCode(const TAttemptEnd& end);
// The code of a problem that stops the whole batch; for NoList, the list request's code
// follows after "no-list:" ("no-list:http-404"). A refused signature is "list-signature".
QString ProblemCode(TBatchProblem problem, const HttpOutcome& listOutcome);
// What a batch that waits without failing waits for: "no-thread" (the system made it no
// worker thread; it asks again by itself).
QString NoThreadCode();
// Why an entry of the list is malformed: "entry-empty", "entry-no-digest", "entry-no-url",
// "entry-not-a-url", "entry-too-long".
QString MalformedEntryCode(MalformedEntry why);
// Which way a list's signature failed: "missing", "malformed", "unknown-key", "wrong",
// "expired", "rollback" (an older list served again), "serials-unreadable" (the record of
// the serials taken cannot be read or written); empty when it holds or was not checked.
QString SignatureCode(SignatureVerdict verdict);
// Why a mirrors file was not used: "unanswered", "unreadable", "not-signed", "differs";
// empty for None.
QString MirrorsRefusalCode(MirrorsRefusal refusal);
// Why a file moved to another server: "digest-mismatch", "tried-less", or for a failed
// attempt that attempt's FailureCode.
QString ServerMoveCode(const TServerMove& move, const TAttemptEnd& end);

} // namespace vorn
