/*
 * Turns one command line into either a listing of the serial record or a deletion from it.
 * RunSerials settles usage errors before it reads or changes the record, then passes the id from
 * KeyIdFor to ForgetListSerials, or prints what ReadListSerials returns. Both report through a
 * SerialOutcome, in which SerialStatus::Taken means success even when nothing was being taken.
 */
#include "uCliSerials.h"

#include "uCliCommon.h"
#include "uListSerials.h"
#include "uListSignature.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

namespace vorn::cli {
namespace {

// The key id of KEY: as `vorn keygen` printed the public key, or its id itself.
QString KeyIdFor(const QString& text) {
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{16}$"));
    // Sixteen lowercase hex digits pass as they stand, without a check that the record holds them;
    // an id in capitals goes on to the key parser.
    if (id.match(text).hasMatch())
        return text;
    QString bad;
    const auto keys = ParsePublisherKeys(text, &bad);
    // Two keys, or a non-empty `bad` beside one good key, give an empty string, which RunSerials
    // turns into a usage error.
    return keys.size() == 1 && bad.isEmpty() ? keys.front().Id : QString();
}

} // namespace

int RunSerials(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        Cli::tr("Prints the serial of the last signed list taken, per key and product: a "
                "downloader refuses a list older than that (an old list served again). With "
                "--forget, forgets the serials of a key, after a rotation that went wrong; its "
                "next list is then taken whatever its serial.\n"
                "Exit codes: 0 done, 1 the record cannot be read or written, 2 usage error."));
    const QCommandLineOption forget(
        QStringLiteral("forget"),
        Cli::tr("Forget the serials of this key (its public key, or its key id)."),
        QStringLiteral("KEY"));
    parser.addOption(forget);
    if (const auto code = ParseCommand(parser, arguments))
        return *code;
    const QString name = arguments.value(0);
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            name,
            Cli::tr("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    const QString path = DefaultListSerialsPath();
    if (parser.isSet(forget)) {
        // Trimmed because the id pattern is anchored: one leading space would stop it matching.
        const QString keyId = KeyIdFor(parser.value(forget).trimmed());
        if (keyId.isEmpty())
            return UsageError(name, Cli::tr("--forget wants a public key or a key id"));
        int forgotten = 0;
        const SerialOutcome done = ForgetListSerials(path, keyId, &forgotten);
        if (done.Status != SerialStatus::Taken) {
            Err(Cli::tr("%1: %2\n").arg(name, done.Message));
            return ExitFailure;
        }
        // tr fills %n from `forgotten`, then arg fills %1; a count of 0 is still printed and exits
        // with ExitOk.
        Out(Cli::tr("key %1: %n serials forgotten\n", nullptr, forgotten).arg(keyId));
        return ExitOk;
    }
    const SerialRecords read = ReadListSerials(path);
    if (read.Outcome.Status != SerialStatus::Taken) {
        Err(Cli::tr("%1: %2\n").arg(name, read.Outcome.Message));
        return ExitFailure;
    }
    Out(Cli::tr("record: %1\n").arg(QDir::toNativeSeparators(path)));
    // With no records, only the path above is printed, and that is still a success.
    for (const SerialRecord& r : read.Records)
        Out(Cli::tr("key %1, product %2: serial %3\n").arg(r.KeyId, r.Product).arg(r.Serial));
    return ExitOk;
}

} // namespace vorn::cli
