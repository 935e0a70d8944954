/*
 * Compares two tables entry by entry, and details line by line. diffTables first pairs the k-th
 * older entry of a name with the k-th newer entry of that name. It then walks the newer table:
 * unpaired entries are added, and paired ones with other details are changed, carrying diffLines'
 * output. Older entries left unpaired are removed.
 */
#include "core/tablediff.h"

#include "core/linediff.h"

#include <QHash>

namespace {

QList<QStringView> splitLines(const QString& text) {
    // An empty text has no lines; splitting it would give one empty line, which would then show as
    // added or removed.
    return text.isEmpty() ? QList<QStringView>() : QStringView(text).split(u"\r\n");
}

} // namespace

std::vector<DetailLine> diffLines(const QString& older, const QString& newer) {
    const QList<QStringView> a = splitLines(older);
    const QList<QStringView> b = splitLines(newer);
    std::vector<DetailLine> out;
    qsizetype i = 0;
    qsizetype j = 0;
    // What stands between two shared lines: the older lines removed, then the newer ones added.
    const auto changedUpTo = [&](qsizetype olderLine, qsizetype newerLine) {
        for (; i < olderLine; ++i)
            out.push_back({DetailLine::Removed, a[i].toString()});
        for (; j < newerLine; ++j)
            out.push_back({DetailLine::Added, b[j].toString()});
    };
    for (const auto& [olderLine, newerLine] : commonLines(a, b)) {
        changedUpTo(olderLine, newerLine);
        // Steps past the shared pair itself, which is not reported.
        ++i;
        ++j;
    }
    // Whatever follows the last shared line.
    changedUpTo(a.size(), b.size());
    return out;
}

TableDiff diffTables(const DataTable& older, const DataTable& newer) {
    // Positions of each name in the newer table, in order; matched ones are taken from the front.
    QHash<QString, std::vector<qint32>> positions;
    for (qint32 p = 0; p < newer.count(); ++p)
        positions[newer[p].Name].push_back(p);

    TableDiff diff;
    std::vector<int> matchedFrom(std::size_t(newer.count()), -1);
    QHash<QString, int> seen;
    for (qint32 p = 0; p < older.count(); ++p) {
        const Entry& entry = older[p];
        const int occurrence = ++seen[entry.Name];
        const auto it = positions.constFind(entry.Name);
        // For example, a name's third older entry is removed when the newer table has only two
        // entries of that name.
        if (it == positions.constEnd() || std::size_t(occurrence) > it->size()) {
            diff.removed.push_back({entry, occurrence});
            continue;
        }
        matchedFrom[std::size_t((*it)[std::size_t(occurrence - 1)])] = p;
    }
    seen.clear();
    for (qint32 p = 0; p < newer.count(); ++p) {
        const Entry& entry = newer[p];
        const int occurrence = ++seen[entry.Name];
        const int from = matchedFrom[std::size_t(p)];
        if (from < 0)
            diff.added.push_back({entry, occurrence});
        else if (older[from].Display != entry.Display)
            diff.changed.push_back({entry.Name, occurrence, diffLines(older[from].Display, entry.Display)});
    }
    return diff;
}
