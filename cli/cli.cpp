#include "cli/cli.h"

#include "storage/datafile.h"
#include "storage/location.h"
#include "storage/recordformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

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

namespace {

// A message is one line, however its parts came: the storage's "Cannot read FILE:\nreason", a name
// or a value with a line break in it. A line break becomes a space.
QString asOneLine(const QString& text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    return line;
}

void toStderr(const QString& text) {
    static const bool terminal = isTerminal(stderr);
    const QByteArray bytes = text.toUtf8();
    std::fflush(stdout);
    const QByteArray shown = terminal ? visible(bytes) : bytes;
    std::fwrite(shown.constData(), 1, std::size_t(shown.size()), stderr);
}

} // namespace

void complain(const QString& message) {
    toStderr(QStringLiteral("vellora-cli: ") + asOneLine(message) + u'\n');
}

void complain(const QString& message, const QStringList& items) {
    QString text = QStringLiteral("vellora-cli: ") + asOneLine(message) + u'\n';
    for (const QString& item : items)
        text += QStringLiteral("  ") + asOneLine(item) + u'\n';
    toStderr(text);
}

void finishOutput() {
    if (std::fflush(stdout) != 0)
        outputFailed(errno);
    // An error that an earlier flush met, whose reason is gone.
    if (std::ferror(stdout))
        outputFailed(EIO);
}

namespace {

// "a vCard file" or "a CSV file" when the start of the file says it is one, else nothing. Asked only
// of a file that did not load as a data file: a data file may start with any ten bytes, and its
// records after them with bytes that read as text.
std::optional<QString> contactFileKind(const QString& path) {
    QFile file;
    if (!DataFile::openForReading(file, path))
        return std::nullopt;
    const QByteArray head = file.read(4096);
    QString text;
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringDecoder::Utf16).decode(head);
    else // byte for byte: a CSV file may be Windows-1252 as well as UTF-8
        text = QString::fromLatin1(head.startsWith("\xEF\xBB\xBF") ? head.sliced(3) : head);
    if (text.startsWith(QChar::ByteOrderMark))
        text.remove(0, 1);
    if (QStringView(text).trimmed().startsWith(QLatin1StringView("BEGIN:VCARD"), Qt::CaseInsensitive))
        return QStringLiteral("a vCard file");
    if (text.startsWith(QLatin1StringView(RecordFormat::Stamp)))
        return std::nullopt;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"csv" || suffix == u"tsv")
        return QStringLiteral("a CSV file");
    // A header line of printable text with a field separator in it, ended within the look.
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (end < 1)
        return std::nullopt;
    const QStringView first = QStringView(text).first(end);
    for (const QChar c : first) {
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
            return std::nullopt;
    }
    if (first.contains(u',') || first.contains(u';') || first.contains(u'\t'))
        return QStringLiteral("a CSV file");
    return std::nullopt;
}

} // namespace

std::optional<QString> contactFileMessage(const QString& path) {
    const std::optional<QString> kind = contactFileKind(path);
    if (!kind)
        return std::nullopt;
    return QStringLiteral("%1 is %2, not a data file of My Vellora; to add its contacts to the directory, use "
                          "'vellora-cli import %3'")
        .arg(QDir::toNativeSeparators(path), *kind, shellQuoted(QDir::toNativeSeparators(path)));
}

QString loadFailure(const QString& path, const QString& error) {
    return contactFileMessage(path).value_or(error);
}

Result<DataTable> loadDirectory(const Context& context) {
    Result<DataTable> table = DataFile::load(context.dataPath);
    if (!table)
        complain(loadFailure(context.dataPath, table.error()));
    return table;
}

bool eachEntry(const Context& context, const std::function<void(qint32, const Entry&)>& visit) {
    const Result<RecordFormat::ReadSummary> read = DataFile::loadEach(context.dataPath, visit);
    if (!read)
        complain(loadFailure(context.dataPath, read.error()));
    return read.ok();
}

namespace {

int editDistance(QStringView a, QStringView b) {
    // Optimal string alignment: insertions, deletions, substitutions and swaps of two neighbours,
    // the slips of typing, each costing one.
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(std::size_t(n + 1), std::vector<int>(std::size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a[i - 1].toCaseFolded() == b[j - 1].toCaseFolded() ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1].toCaseFolded() == b[j - 2].toCaseFolded() &&
                a[i - 2].toCaseFolded() == b[j - 1].toCaseFolded())
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

std::optional<QString> nearest(const QString& typed, const QStringList& known) {
    // The start of one word alone: "hist" for history.
    QStringList starting;
    for (const QString& word : known) {
        if (typed.size() >= 3 && word.size() > typed.size() && word.startsWith(typed, Qt::CaseInsensitive))
            starting << word;
    }
    if (starting.size() == 1)
        return starting.first();
    std::optional<QString> best;
    // Two slips at most, and fewer than half the word: "xyz" is no slip of "list".
    int bestDistance = std::min<int>(3, int((typed.size() + 1) / 2));
    for (const QString& word : known) {
        const int d = editDistance(typed, word);
        if (d < bestDistance) {
            best = word;
            bestDistance = d;
        }
    }
    return best;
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

QString VerbParser::helpText() const {
    // The verb stands as a positional argument only to show in the usage line; listed under
    // "Arguments:" without a word of its own it would make an empty section.
    QString text = m_parser.helpText();
    const QString heading = QStringLiteral("\nArguments:\n");
    const qsizetype at = text.indexOf(heading);
    if (at < 0)
        return text;
    const QString verbLine = QStringLiteral("  ") + m_verb + u'\n';
    if (text.indexOf(verbLine, at + heading.size()) == at + heading.size())
        text.remove(at + heading.size(), verbLine.size());
    if (text.size() == at + heading.size() || text.at(at + heading.size()) == u'\n')
        text.remove(at, heading.size());
    return text;
}

QStringList VerbParser::optionNames() const {
    // The parser gives no list of its options back, but its help lists each that a user may type
    // ("  -o, --output <FILE>  Write to ..."), and only those: a hidden one is never suggested.
    QStringList names;
    const QString help = m_parser.helpText();
    for (const QStringView line : QStringView(help).split(u'\n')) {
        if (!line.startsWith(u"  -"))
            continue;
        const qsizetype gap = line.indexOf(u"  ", 2);
        for (QStringView name : line.sliced(2, (gap < 0 ? line.size() : gap) - 2).split(u", ")) {
            if (const qsizetype space = name.indexOf(u' '); space >= 0)
                name = name.first(space);
            names << name.toString();
        }
    }
    return names;
}

std::optional<Status> VerbParser::parse(const QStringList& args, Context& context, int maxArguments) {
    // The parser takes the first argument for the program's name.
    QStringList withProgram = args;
    withProgram.prepend(QStringLiteral("vellora-cli"));
    if (!m_parser.parse(withProgram)) {
        const QStringList unknown = m_parser.unknownOptionNames();
        if (unknown.isEmpty())
            return usageError(m_parser.errorText());
        return usageError(unknownOption(unknown.first(), optionNames()));
    }
    if (m_parser.isSet(QStringLiteral("help"))) {
        out(helpText().toUtf8());
        return Done;
    }
    if (m_parser.isSet(m_file))
        context.dataPath = QDir::cleanPath(QDir::current().absoluteFilePath(m_parser.value(m_file)));
    if (const QStringList rest = arguments(); maxArguments >= 0 && rest.size() > maxArguments)
        return usageError(QStringLiteral("unexpected argument \u201C%1\u201D").arg(rest[maxArguments]));
    return std::nullopt;
}

Status VerbParser::usageError(const QString& message) {
    complain(QStringLiteral("%1: %2%3 see 'vellora-cli %1 --help'")
                 .arg(m_verb, message, message.endsWith(u'?') ? QString() : QStringLiteral(";")));
    return Trouble;
}

QString unknownOption(const QString& name, const QStringList& known) {
    const QString typed = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString message = QStringLiteral("unknown option %1").arg(typed);
    if (const std::optional<QString> near = nearest(typed, known))
        message += QStringLiteral("; did you mean %1?").arg(*near);
    return message;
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
