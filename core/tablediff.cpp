#include "core/tablediff.h"

#include <QHash>

#include <algorithm>

namespace {

QStringList splitLines(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

// Beyond this many cells the table of common lengths would take too much memory; such details (a
// thousand lines against a thousand) are shown as wholly replaced instead.
constexpr qint64 MaxCells = 4'000'000;

} // namespace

std::vector<DetailLine> diffLines(const QString& older, const QString& newer) {
    const QStringList a = splitLines(older);
    const QStringList b = splitLines(newer);
    // The lines both start and end with need no table.
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const qsizetype n = a.size() - head - tail;
    const qsizetype m = b.size() - head - tail;

    std::vector<DetailLine> out;
    auto removed = [&](qsizetype i) { out.push_back({DetailLine::Removed, a[head + i]}); };
    auto added = [&](qsizetype j) { out.push_back({DetailLine::Added, b[head + j]}); };
    if (qint64(n + 1) * qint64(m + 1) > MaxCells) {
        for (qsizetype i = 0; i < n; ++i)
            removed(i);
        for (qsizetype j = 0; j < m; ++j)
            added(j);
        return out;
    }
    // common[i][j]: the longest common subsequence of a's middle from i and b's middle from j.
    std::vector<int> common(std::size_t((n + 1) * (m + 1)), 0);
    auto at = [m](qsizetype i, qsizetype j) { return std::size_t(i * (m + 1) + j); };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            common[at(i, j)] = a[head + i] == b[head + j] ? common[at(i + 1, j + 1)] + 1
                                                          : std::max(common[at(i + 1, j)], common[at(i, j + 1)]);
        }
    }
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            ++i;
            ++j;
        } else if (j == m || (i < n && common[at(i + 1, j)] >= common[at(i, j + 1)])) {
            removed(i++);
        } else {
            added(j++);
        }
    }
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
