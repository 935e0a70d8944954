#include "cli/cli.h"

#include "storage/datafile.h"
#include "storage/location.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace cli {

namespace {

// Control characters that a data file or an imported card may hold would work on a terminal as
// commands (retitle it, clear it, move the cursor): there they are shown as people write them, in
// caret notation (ESC as ^[, a C1 control as M-^[), as ls does. Tab and line breaks stay what they
// are. Bytes going to a file or a pipe are left as they are.
QByteArray visible(QByteArrayView bytes) {
    QByteArray shown;
    shown.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool lineBreak = c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
        if ((c < 0x20 && c != '\t' && !lineBreak) || c == 0x7F) {
            shown += '^';
            shown += char(c ^ 0x40);
        } else if (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(bytes[i + 1]) >= 0x80) {
            // U+0080 to U+009F in UTF-8.
            shown += "M-^";
            shown += char((static_cast<unsigned char>(bytes[++i]) - 0x80) ^ 0x40);
        } else {
            shown += char(c);
        }
    }
    return shown;
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

// A failed write to standard output (a full disk, /dev/full) ends the program: what it printed is
// incomplete, and saying nothing would pass it off as whole. A closed pipe ends it quietly through
// SIGPIPE before this is reached.
[[noreturn]] void outputFailed(int err) {
    complain(QStringLiteral("Cannot write standard output: %1").arg(QString::fromLocal8Bit(std::strerror(err))));
    std::_Exit(Trouble);
}

} // namespace

void out(QByteArrayView bytes) {
    static const bool terminal = isTerminal(stdout);
    const QByteArray shown = terminal ? visible(bytes) : QByteArray();
    const QByteArrayView written = terminal ? QByteArrayView(shown) : bytes;
    if (std::fwrite(written.data(), 1, std::size_t(written.size()), stdout) != std::size_t(written.size()))
        outputFailed(errno);
}

void outLine(const QString& line) {
    out((line + u'\n').toUtf8());
}

void complain(const QString& message) {
    static const bool terminal = isTerminal(stderr);
    const QByteArray bytes = (QStringLiteral("vellora-cli: ") + message + u'\n').toUtf8();
    std::fflush(stdout);
    const QByteArray shown = terminal ? visible(bytes) : bytes;
    std::fwrite(shown.constData(), 1, std::size_t(shown.size()), stderr);
}

void finishOutput() {
    if (std::fflush(stdout) != 0)
        outputFailed(errno);
    // An error that an earlier flush met, whose reason is gone.
    if (std::ferror(stdout))
        outputFailed(EIO);
}

Result<DataTable> loadDirectory(const Context& context) {
    Result<DataTable> table = DataFile::load(context.dataPath);
    if (!table)
        complain(table.error());
    return table;
}

bool eachEntry(const Context& context, const std::function<void(qint32, const Entry&)>& visit) {
    const Result<RecordFormat::ReadSummary> read = DataFile::loadEach(context.dataPath, visit);
    if (!read)
        complain(read.error());
    return read.ok();
}

VerbParser::VerbParser(const QString& verb, const QString& description, const QString& syntax)
    : m_verb(verb), m_file(QStringLiteral("file"),
                           QStringLiteral("The data file to work on (default: %1).")
                               .arg(QDir::toNativeSeparators(DataFile::defaultPath())),
                           QStringLiteral("PATH")) {
    m_parser.setApplicationDescription(description);
    m_parser.addPositionalArgument(verb, QString(), verb + (syntax.isEmpty() ? QString() : u' ' + syntax));
    m_parser.addHelpOption();
    m_parser.addOption(m_file);
}

std::optional<Status> VerbParser::parse(const QStringList& args, Context& context, int maxArguments) {
    // The parser takes the first argument for the program's name.
    QStringList withProgram = args;
    withProgram.prepend(QStringLiteral("vellora-cli"));
    if (!m_parser.parse(withProgram))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(QStringLiteral("help"))) {
        out(m_parser.helpText().toUtf8());
        return Done;
    }
    if (m_parser.isSet(m_file))
        context.dataPath = QDir::cleanPath(QDir::current().absoluteFilePath(m_parser.value(m_file)));
    if (const QStringList rest = arguments(); maxArguments >= 0 && rest.size() > maxArguments)
        return usageError(QStringLiteral("unexpected argument \u201C%1\u201D").arg(rest[maxArguments]));
    return std::nullopt;
}

Status VerbParser::usageError(const QString& message) {
    complain(QStringLiteral("%1: %2").arg(m_verb, message));
    complain(QStringLiteral("see 'vellora-cli %1 --help'").arg(m_verb));
    return Trouble;
}

QString withUnixLineBreaks(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            result += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace cli
