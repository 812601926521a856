/*
 * Dispatches a vorn command line on its second element. Requests for help or the version are
 * answered on the spot, while a known command receives the remaining arguments under a joined name
 * such as "vorn get", and its return value becomes the exit code. Anything else prints the help
 * text as an error. No state is kept between calls.
 */
#include "uCliEntry.h"

#include "uCliBrand.h"
#include "uCliCommon.h"
#include "uCliDoctor.h"
#include "uCliGet.h"
#include "uCliKeygen.h"
#include "uCliPublish.h"
#include "uCliSerials.h"

#include <QCoreApplication>

namespace vorn::cli {
namespace {

// The commands and how to get help on each.
QString Overview() {
    // Serves both as requested help and as the tail of the error for a wrong command, so a command
    // added to the dispatch in RunVorn needs its line here too.
    return Cli::tr(
        "Usage: vorn COMMAND [options]\n"
        "\n"
        "Commands:\n"
        "  get       download the publisher's list into a folder, resume, check the digests\n"
        "  publish   write the list page for a folder of files\n"
        "  doctor    check that a publisher's server serves the list and the files correctly\n"
        "  keygen    make a key for signing the list page\n"
        "  serials   show or forget the serials of the signed lists taken\n"
        "  brand     copy DownloadVorn or vorn with a publisher's server, keys and title\n"
        "\n"
        "'vorn COMMAND --help' describes a command and its exit codes.\n");
}

} // namespace

int RunVorn(const QStringList& args) {
    // value(1) yields an empty string when no command was given, so a bare "vorn" matches no
    // branch and reaches the usage error at the end.
    const QString command = args.value(1);
    // "vorn help get" is "vorn get --help": it prints, and nothing runs.
    if (command == QLatin1String("help") && args.size() > 2)
        return RunVorn({args.value(0), args.value(2), QStringLiteral("--help")});
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("--help-all") || command == QLatin1String("help")) {
        Out(Overview());
        return ExitOk;
    }
    if (command == QLatin1String("--version")) {
        Out(QStringLiteral("vorn %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    // The command's own parser sees "vorn COMMAND" as the program's name.
    QStringList rest = args.mid(2);
    // {"vorn", "get", "--json"} becomes {"vorn get", "--json"}. The parser takes the first element
    // as the program's name, so without this the first real argument would be swallowed.
    rest.prepend(QStringLiteral("vorn ") + command);
    if (command == QLatin1String("get"))
        return RunGet(rest);
    if (command == QLatin1String("publish"))
        return RunPublish(rest);
    if (command == QLatin1String("doctor"))
        return RunDoctor(rest);
    if (command == QLatin1String("keygen"))
        return RunKeygen(rest);
    if (command == QLatin1String("serials"))
        return RunSerials(rest);
    if (command == QLatin1String("brand"))
        return RunBrand(rest);
    Err(command.isEmpty() ? Overview()
                          : Cli::tr("vorn: unknown command '%1'\n\n").arg(command) + Overview());
    return ExitUsage;
}

} // namespace vorn::cli
