/*
 * Takes the command from its arguments to a printed public key in one pass. Usage errors return
 * before a key is made, and the public half is printed only once the secret half has been written,
 * so a failed write shows no key that nobody could sign with.
 */
#include "uCliKeygen.h"

#include "uCliCommon.h"
#include "uListSignature.h"

#include <QCommandLineParser>
#include <QDir>

namespace vorn::cli {

int RunKeygen(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        Cli::tr("Makes a key for signing the list page. The secret key is written to FILE, "
                "readable by its owner only, and never over an existing file; keep it off the "
                "web server. The public key is printed: build the downloaders with it, and sign "
                "with 'vorn publish --sign FILE'.\n"
                "Exit codes: 0 the key was written, 1 it could not be, 2 usage error."));
    const QCommandLineOption out(QStringLiteral("out"), Cli::tr("Where to write the secret key."),
                                 QStringLiteral("FILE"));
    parser.addOption(out);
    // A value here is the exit code of a run that ends at parsing; empty means carry on.
    if (const auto code = ParseCommand(parser, arguments))
        return *code;
    const QString name = arguments.value(0);
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            name,
            Cli::tr("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
    // A missing --out and an empty one both read as an empty value, so one test catches both.
    if (parser.value(out).isEmpty())
        return UsageError(name, Cli::tr("--out FILE names where the secret key goes"));

    const KeyPair key = GenerateKeyPair();
    QString error;
    if (!WriteSecretKeyFile(parser.value(out), key, &error)) {
        Err(Cli::tr("%1: cannot write %2: %3\n")
                .arg(name, QDir::toNativeSeparators(parser.value(out)), error));
        return ExitFailure;
    }
    const QString publicKey = QString::fromLatin1(key.Public.toBase64());
    // One call fills all three places in a single pass: %1 is replaced both times it occurs, and a
    // path containing "%1" is printed unchanged.
    Out(Cli::tr("public key: %1\nkey id: %2\nsecret key: %3 (keep it private)\n\n"
                "Build the downloaders with it:\n"
                "  cmake -DVORN_PUBLISHER_KEYS=%1 ...\n")
            .arg(publicKey, KeyIdOf(key.Public), QDir::toNativeSeparators(parser.value(out))));
    return ExitOk;
}

} // namespace vorn::cli
