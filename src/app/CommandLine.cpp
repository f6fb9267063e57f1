/*
 * Turns the terminal's arguments into one action and then carries that action out. The constructor
 * does all the parsing and prints nothing: it leaves behind the action, the JSON flag and, for a
 * bad command line, a sentence saying what was wrong. run() later switches on the stored action,
 * writes to the two devices it is handed and returns the exit status.
 */
#include "app/CommandLine.h"

#include "app/ModelListing.h"

#include <QCommandLineParser>
#include <QIODevice>

#include <algorithm>

namespace {

// The short forms are compared whole, so "-hx" and "-platform" do not match, while a bare "--"
// does.
bool isOurs(const QString& argument)
{
    return argument.startsWith(QLatin1String("--")) || argument == QLatin1String("-h") ||
           argument == QLatin1String("-v");
}

QString versionText()
{
    // LARKSPAN_VERSION has to be a string literal: the compiler joins it to the text on either
    // side.
    return QStringLiteral("larkspan " LARKSPAN_VERSION "\n");
}

QString helpText()
{
    // Written by hand, not generated from the parser: a changed option or exit status has to be
    // changed here too.
    return QStringLiteral(
        "Usage: larkspan [--list [--json] | --version | --help]\n"
        "\n"
        "Lists, searches and downloads the language models kept on this computer, from an icon in the\n"
        "system tray. Without options it starts in the tray (one copy per user: a second start opens the\n"
        "running copy's menu).\n"
        "\n"
        "Options:\n"
        "  --list         Print every model of the local model stores and exit, one line per model:\n"
        "                 store, key (what a click on its row copies), name, format, size in bytes,\n"
        "                 whether LM Studio's server has it loaded, and its folder. Needs no display.\n"
        "  --json         With --list: print {\"models\": [{\"store\", \"key\", \"family\", \"name\",\n"
        "                 \"format\", \"bytes\", \"loaded\", \"path\"}, ...]} instead.\n"
        "  -v, --version  Print the version and exit.\n"
        "  -h, --help     Print this help and exit.\n"
        "\n"
        "Exit status: 0 on success; 1 when a store's folder exists but cannot be read (the other\n"
        "stores are still listed) or the output cannot be written; 2 when the options are wrong.\n"
        "\n"
        "The hub cache is found as the hub's own tools find it: HF_HUB_CACHE, HF_HOME or XDG_CACHE_HOME.\n");
}

}   // namespace

CommandLine::CommandLine(const QStringList& arguments)
{
    // One argument of ours puts the whole line under strict parsing: "-platform xcb" alone leaves
    // runTray, but "-platform xcb --list" ends as a usage error.
    if (std::none_of(arguments.cbegin(), arguments.cend(), isOurs))
        return;

    QCommandLineParser parser;
    // "-platform" is one unknown option here, not eight letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption list(QStringLiteral("list"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    parser.addOptions({help, version, list, jsonOption});

    // The error is assumed until every check has passed, so each early return below only has to
    // supply its sentence.
    actionValue = Action::usageError;
    // The parser skips the first argument, the program's name.
    if (!parser.parse(QStringList{QStringLiteral("larkspan")} + arguments)) {
        errorValue = parser.errorText();
        return;
    }
    if (!parser.positionalArguments().isEmpty()) {
        errorValue = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return;
    }
    const bool listing = parser.isSet(list);
    const bool wantsJson = parser.isSet(jsonOption);
    // Counts different actions, not arguments: "--list --list" or "-h --help" gives 1, "--list
    // --version" gives 2.
    const int actions = int(parser.isSet(help)) + int(parser.isSet(version)) + int(listing);
    // Tested before the count, so "--json" alone and "--json --help" both get this more precise
    // message.
    if (wantsJson && !listing) {
        errorValue = QStringLiteral("--json goes with --list.");
        return;
    }
    if (actions == 0) {   // "--" alone, say
        errorValue = QStringLiteral("Say what to do: --list, --version or --help.");
        return;
    }
    if (actions > 1) {
        errorValue = QStringLiteral("--list, --version and --help go alone.");
        return;
    }
    if (parser.isSet(help))
        actionValue = Action::help;
    else if (parser.isSet(version))
        actionValue = Action::version;
    else
        actionValue = Action::list;
    json = wantsJson;
}

int CommandLine::run(QIODevice& out, QIODevice& err) const
{
    switch (actionValue) {
    case Action::runTray:
        return 0;
    case Action::usageError:
        err.write(QStringLiteral("larkspan: %1\nTry 'larkspan --help'.\n").arg(errorValue).toUtf8());
        return 2;
    case Action::help:
        out.write(helpText().toUtf8());
        return 0;
    case Action::version:
        out.write(versionText().toUtf8());
        return 0;
    case Action::list: {
        // The stores are scanned here, not in the constructor, so parsing a command line never
        // touches them.
        const ModelListing listing = ModelListing::scan();
        // The listing is written whether or not there were faults; those go to err, which keeps
        // JSON on out parseable.
        out.write(json ? listing.json() : listing.table());
        for (const QString& fault : listing.faults())
            err.write(QStringLiteral("larkspan: %1\n").arg(fault).toUtf8());
        return listing.faults().isEmpty() ? 0 : 1;
    }
    }
    // Each action returns from its own case, so control gets here only with a value outside the
    // enum.
    Q_UNREACHABLE();
}
