/*
 * Turns one command line into one branded copy: the options are parsed and checked, IN is read
 * whole into memory, BrandImage makes the new image from it, and a QSaveFile puts that image at
 * OUT. Each stage returns its exit code as soon as something fails, so the write is reached only
 * with accepted values and a branded image. Problems with the values are usage errors (2), whether
 * found here or by BrandImage; trouble reading, branding or writing is a failure (1).
 */
#include "uCliBrand.h"

#include "uBrand.h"
#include "uCliCommon.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorn::cli {
namespace {

// Larger than any build of the two programs by far; a bigger file is not one of them.
constexpr qint64 MaxExecutableSize = 512LL * 1024 * 1024;

} // namespace

int RunBrand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(Cli::tr(
        "Writes a copy of a DownloadVorn or vorn executable (for Linux or Windows) whose "
        "built-in server, publisher keys and window title are the ones given: what the "
        "build's options would set, without building. VORN_SERVER_BASE_URL and "
        "VORN_PUBLISHER_KEYS in the environment still win over them. Brand before signing: "
        "a Windows signature is taken off the copy, since it no longer matches.\n"
        "Exit codes: 0 written, 1 the file cannot be read, branded or written, 2 usage error "
        "(a malformed or oversize value: nothing is written)."));
    parser.addPositionalArgument(QStringLiteral("IN"), Cli::tr("The executable to copy."));
    parser.addPositionalArgument(QStringLiteral("OUT"), Cli::tr("The branded copy to write."));
    const QCommandLineOption server(
        QStringLiteral("server"),
        Cli::tr("The publisher's server, as https://downloads.example.com."),
        QStringLiteral("URL"));
    const QCommandLineOption keys(
        QStringLiteral("publisher-keys"),
        Cli::tr("Comma-separated public keys (vorn keygen): only lists they signed are taken."),
        QStringLiteral("KEYS"));
    const QCommandLineOption title(QStringLiteral("title"), Cli::tr("The window's title."),
                                   QStringLiteral("TEXT"));
    parser.addOptions({server, keys, title});
    // A code of 0 ends the run here too: after --help or --version the checks on IN, OUT and
    // --server must not complain.
    if (const auto code = ParseCommand(parser, arguments))
        return *code;
    const QString name = arguments.value(0);
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        return UsageError(name, Cli::tr("wants IN and OUT"));
    if (!parser.isSet(server))
        return UsageError(name, Cli::tr("--server is required"));
    BrandValues values;
    // Trimmed before the checks, so a value of spaces alone counts as empty.
    values.Server = parser.value(server).trimmed();
    values.PublisherKeys = parser.value(keys).trimmed();
    values.Title = parser.value(title).trimmed();
    if (values.Server.isEmpty())
        return UsageError(name, Cli::tr("--server is empty"));
    // Absent and empty differ: without the option the value stays empty and passes, while an
    // option given with nothing in it is refused instead of being taken as not given.
    if (parser.isSet(keys) && values.PublisherKeys.isEmpty())
        return UsageError(name, Cli::tr("--publisher-keys is empty"));
    if (parser.isSet(title) && values.Title.isEmpty())
        return UsageError(name, Cli::tr("--title is empty"));
    if (const QString problem = BrandValuesProblem(values); !problem.isEmpty())
        return UsageError(name, problem);

    const QString in = files[0], out = files[1];
    const QString shownIn = QDir::toNativeSeparators(in), shownOut = QDir::toNativeSeparators(out);
    const QFileInfo inInfo(in), outInfo(out);
    // Canonical paths resolve symbolic links and "..", so an OUT that links to IN is caught. They
    // are empty for a missing file, hence the two exists() checks.
    if (outInfo.exists() && inInfo.exists() &&
        outInfo.canonicalFilePath() == inInfo.canonicalFilePath())
        return UsageError(name, Cli::tr("OUT must be another file than IN"));
    QFile source(in);
    if (!inInfo.isFile() || !source.open(QIODevice::ReadOnly)) {
        Err(Cli::tr("%1: cannot read %2: %3\n")
                .arg(name, shownIn, inInfo.isDir() ? Cli::tr("a folder") : source.errorString()));
        return ExitFailure;
    }
    // Has to come before readAll, which takes the whole file into memory.
    if (source.size() > MaxExecutableSize) {
        Err(Cli::tr("%1: %2 is too large to be DownloadVorn or vorn\n").arg(name, shownIn));
        return ExitFailure;
    }
    const BrandOutcome branded = BrandImage(source.readAll(), values);
    // These two outcomes come from the values, not from IN, so they exit with 2 like the checks
    // above.
    if (branded.Status == BrandStatus::BadValues || branded.Status == BrandStatus::TooLarge)
        return UsageError(name, branded.Message);
    if (branded.Status != BrandStatus::Branded) {
        Err(Cli::tr("%1: %2: %3\n").arg(name, shownIn, branded.Message));
        return ExitFailure;
    }
    // Whole or not at all, and runnable like the original.
    QSaveFile target(out);
    // Data goes to a temporary file that commit() renames to OUT, so a failed step leaves an
    // earlier OUT as it was. The size comparison catches a short write.
    if (!target.open(QIODevice::WriteOnly) || target.write(branded.Image) != branded.Image.size() ||
        !target.commit()) {
        Err(Cli::tr("%1: cannot write %2: %3\n").arg(name, shownOut, target.errorString()));
        return ExitFailure;
    }
    // Runs after commit(), when OUT is the new file. The owner's write bit is added so that a copy
    // of a read-only IN can still be signed: 0555 becomes 0755.
    QFile::setPermissions(out, source.permissions() | QFileDevice::WriteOwner);
    Out(Cli::tr("%1: branded for %2\n").arg(shownOut, values.Server));
    // A reminder on standard error; the run still ends with ExitOk.
    if (branded.WasSigned)
        Err(Cli::tr("%1: %2 was signed; the copy's signature is gone: sign %1 again\n")
                .arg(shownOut, shownIn));
    return ExitOk;
}

} // namespace vorn::cli
