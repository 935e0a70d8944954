// vellora-cli: My Vellora's directory from a terminal, and contacts in and out.
//   vellora-cli [--file PATH] VERB [options]

#include "cli/cli.h"
#include "core/leaksuppressions.h"
#include "storage/location.h"
#include "sync/secret.h"

#include <QCoreApplication>
#include <QDir>

#include <array>

namespace {

// One verb of the command line: its name as typed, the line verbList prints for it, and the
// function main calls with the context and the positional arguments, the verb name first among
// them.
struct Verb {
    const char* name;
    const char* summary;
    cli::Status (*run)(cli::Context&, const QStringList&);
};

// The order here is the order of the help listing. main takes the first name that matches exactly,
// case included.
constexpr std::array<Verb, 11> Verbs = {{
    {"list", "the names, one per line, in table order", cli::list},
    {"show", "the entry or entries with this name, or #ROW", cli::show},
    {"search", "every entry whose name or details contain a text (case and accents ignored)", cli::search},
    {"birthdays", "upcoming birthdays from the \"Date of Birth:\" lines", cli::birthdays},
    {"check", "reads the data file as My Vellora would and reports any damage", cli::check},
    {"export", "the whole directory as vCard 3.0 or 4.0, or CSV", cli::exportDirectory},
    {"import", "appends the contacts of vCard or CSV files and saves", cli::importFiles},
    {"history", "the versions of the data file that saves have kept", cli::history},
    {"diff", "entries added, removed and changed since a version", cli::diff},
    {"restore", "puts a version, or one entry of it, back", cli::restore},
    {"sync", "two-way sync with an address book on a CardDAV server", cli::sync},
}};

// Appended to the parser's own help text: each verb name padded to 10 columns, then its summary,
// then the legend of exit statuses.
QString verbList() {
    QString text = QStringLiteral("\nVerbs:\n");
    for (const Verb& verb : Verbs)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(verb.name).leftJustified(10), QLatin1StringView(verb.summary));
    text +=
        QStringLiteral("\n'vellora-cli VERB --help' tells more of each. Exit status: 0 done or found, 1 nothing found "
                       "or something refused, 2 usage or file error.\n");
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything else can start a program that would inherit it.
    std::optional<QString> environmentPassword = carddav::takePasswordFromEnvironment();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLORA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("My Vellora's directory from a terminal: list, show and search "
                                                    "entries, upcoming birthdays, vCard and CSV in and out."));
    // Everything after the verb is the verb's own.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("The data file to work on (default: %1).")
                                      .arg(QDir::toNativeSeparators(DataFile::defaultPath())),
                                  QStringLiteral("PATH"));
    parser.addOption(file);
    parser.addPositionalArgument(QStringLiteral("verb"), QStringLiteral("What to do (see Verbs below)."),
                                 QStringLiteral("VERB [options]"));

    // A parse error is Trouble. An unknown option gets unknownOption's message built from the
    // options main knows; when that message ends in '?', as a suggestion does, no ';' is put
    // before the pointer to --help.
    if (!parser.parse(QCoreApplication::arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        const QString reason =
            unknown.isEmpty() ? parser.errorText()
                              : cli::unknownOption(unknown.first(), {QStringLiteral("--file"), QStringLiteral("--help"),
                                                                     QStringLiteral("--version"), QStringLiteral("-h"),
                                                                     QStringLiteral("-v")});
        cli::complain(reason + (reason.endsWith(u'?') ? QString() : QStringLiteral(";")) +
                      QStringLiteral(" see 'vellora-cli --help'"));
        return cli::Trouble;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // Help and version both call finishOutput before returning, as the verb path does.
        cli::out((parser.helpText() + verbList()).toUtf8());
        cli::finishOutput();
        return cli::Done;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        cli::outLine(QStringLiteral("vellora-cli %1").arg(QCoreApplication::applicationVersion()));
        cli::finishOutput();
        return cli::Done;
    }
    // The first positional argument is the verb. Because options after it stay positional, a
    // verb's own --help reaches the verb instead of this parser.
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        cli::complain(QStringLiteral("no verb given; see 'vellora-cli --help'"));
        return cli::Trouble;
    }

    cli::Context context;
    context.environmentPassword = std::move(environmentPassword);
    // A relative --file is resolved against the current directory and cleaned, so "data/../x.dat"
    // from folder F becomes F/x.dat. Without --file, the default path is used as it is.
    context.dataPath = parser.isSet(file) ? QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(file)))
                                          : DataFile::defaultPath();
    // A matched verb runs, and finishOutput follows it before its status becomes the exit code.
    for (const Verb& verb : Verbs) {
        if (args.first() == QLatin1StringView(verb.name)) {
            const cli::Status status = verb.run(context, args);
            cli::finishOutput();
            return status;
        }
    }
    QStringList names;
    for (const Verb& verb : Verbs)
        names << QString::fromLatin1(verb.name);
    // An unknown verb is Trouble. nearest may offer the closest verb name, which turns the message
    // into a "did you mean" question.
    const std::optional<QString> near = cli::nearest(args.first(), names);
    cli::complain(QStringLiteral("\u201C%1\u201D is not a verb%2 see 'vellora-cli --help'")
                      .arg(args.first(), near ? QStringLiteral("; did you mean %1?").arg(*near) : QStringLiteral(";")));
    return cli::Trouble;
}
