#include "cli/cli.h"

#include "storage/datafile.h"
#include "storage/location.h"

#include <QDir>

#include <cstdio>

namespace cli {

void out(QByteArrayView bytes) {
    std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
}

void outLine(const QString& line) {
    out((line + u'\n').toUtf8());
}

void complain(const QString& message) {
    const QByteArray bytes = (QStringLiteral("vellora-cli: ") + message + u'\n').toUtf8();
    std::fflush(stdout);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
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
