#pragma once

#include "core/datatable.h"
#include "core/shellword.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What every verb of vellora-cli shares: where the data file is, and how to talk to the user.
// Data goes to stdout; every message goes to stderr and names the file.
namespace cli {

// Exit statuses, as grep and ripgrep have them.
enum Status {
    Done = 0,    // done, or found
    Nothing = 1, // nothing found, or something refused
    Trouble = 2, // a usage or file error
};

struct Context {
    QString dataPath; // the data file: --file, else where the window program keeps it
    // VELLORA_PASSWORD, taken out of the environment when the program started (see secret.h).
    std::optional<QString> environmentPassword;
};

// Writes to stdout as it is (UTF-8).
void out(QByteArrayView bytes);
void outLine(const QString& line);
// "vellora-cli: <message>" on stderr, one line: a line break in the message becomes a space.
void complain(const QString& message);
// The same, then each item on a line of its own, indented: for where a list is the point (the
// entries a name matches).
void complain(const QString& message, const QStringList& items);
// Flushes stdout; a write that failed there ends the program with Trouble and the system's reason,
// as out() does for one that fails at once.
void finishOutput();

// The directory in the data file, read as the window program reads it. A missing, unreadable or
// damaged file has been reported (a damaged one is refused and left as it is).
Result<DataTable> loadDirectory(const Context& context);
// The same read, entry by entry in table order, nothing kept: for the verbs that only go through the
// directory once. False when the file could not be read (reported).
bool eachEntry(const Context& context, const std::function<void(qint32 row, const Entry& entry)>& visit);

// Why the data file could not be read, as the message to give: for a vCard or CSV file given as the
// data file, what it is and how to import it instead of the record reader's reason.
QString loadFailure(const QString& path, const QString& error);
// That message alone, for a file that did not read as a data file; nothing when it is no vCard or CSV.
std::optional<QString> contactFileMessage(const QString& path);

// The known word that the typed one is most likely a slip of ("serach": search), if any.
std::optional<QString> nearest(const QString& typed, const QStringList& known);
// "unknown option --verbos; did you mean --verbose?" for an option name as the parser gives it.
QString unknownOption(const QString& name, const QStringList& known);

// A verb's own options. --help and --file are there for every verb.
class VerbParser {
public:
    VerbParser(const QString& verb, const QString& description, const QString& syntax);
    QCommandLineParser& parser() { return m_parser; }
    // Parses the verb's arguments (args[0] is the verb), of which at most maxArguments (-1: any
    // number) may stand beside the options. Returns a status to exit with when the verb must not
    // run: its help was asked for (Done) or the arguments are wrong (Trouble, said).
    std::optional<Status> parse(const QStringList& args, Context& context, int maxArguments = 0);
    // The arguments after the verb.
    QStringList arguments() const { return m_parser.positionalArguments().mid(1); }
    // Says what is wrong with the arguments and where to read how the verb is used.
    Status usageError(const QString& message);
    // The parser's help without an empty "Arguments:" section.
    QString helpText() const;

private:
    // The options the help lists, as typed ("-o", "--output").
    QStringList optionNames() const;

    QCommandLineParser m_parser;
    QString m_verb;
    QCommandLineOption m_file;
};

// A text's line breaks (CR LF, or a lone CR or LF) as LF.
QString withUnixLineBreaks(QStringView text);

// Each verb: its arguments (args[0] is the verb's name).
Status list(Context& context, const QStringList& args);
Status show(Context& context, const QStringList& args);
Status search(Context& context, const QStringList& args);
Status birthdays(Context& context, const QStringList& args);
Status check(Context& context, const QStringList& args);
Status exportDirectory(Context& context, const QStringList& args);
Status importFiles(Context& context, const QStringList& args);
Status history(Context& context, const QStringList& args);
Status diff(Context& context, const QStringList& args);
Status restore(Context& context, const QStringList& args);
Status sync(Context& context, const QStringList& args);

} // namespace cli
