#include "sync/linemerge.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace carddav {

namespace {

// A change one side made to the base: base lines [from, to) replaced by `lines` (from == to: lines
// inserted before base line `from`).
struct Hunk {
    qsizetype from = 0;
    qsizetype to = 0;
    QStringList lines;

    // A hunk that adds lines has no place of its own among the base lines: it sits between two of
    // them, and so touches the lines on either side of it too.
    bool grows() const { return lines.size() > to - from; }
    qsizetype nearFrom() const { return grows() ? from - 1 : from; }
    qsizetype nearTo() const { return grows() ? to + 1 : to; }
    bool operator==(const Hunk&) const = default;
};

// Larger than any real entry's changed middle; beyond it the whole middle counts as one change,
// which can only turn a merge into a conflict, never lose a line.
constexpr qsizetype MaxTableCells = 4'000'000;

// How `changed` differs from `base`, as hunks in base order: a longest common subsequence of lines
// between the common start and end. A hunk replacing as many lines as it covers is split line by
// line, so that an edit the other side made alike to one of its lines is recognized as such.
std::vector<Hunk> hunksOf(const QStringList& base, const QStringList& changed) {
    qsizetype head = 0;
    while (head < base.size() && head < changed.size() && base[head] == changed[head])
        ++head;
    qsizetype tail = 0;
    while (tail < base.size() - head && tail < changed.size() - head &&
           base[base.size() - 1 - tail] == changed[changed.size() - 1 - tail])
        ++tail;
    const qsizetype n = base.size() - head - tail;
    const qsizetype m = changed.size() - head - tail;

    // Pairs of matched lines (base index, changed index), in order, with a sentinel at the end.
    std::vector<std::pair<qsizetype, qsizetype>> matched;
    if (n > 0 && m > 0 && n * m <= MaxTableCells) {
        // common[i][j]: the longest common subsequence of the base's lines from i and changed's from j.
        // An entry holds at most 32,767 bytes, so a length fits 16 bits.
        std::vector<quint16> common(std::size_t((n + 1) * (m + 1)), 0);
        auto at = [&](qsizetype i, qsizetype j) -> quint16& { return common[std::size_t(i * (m + 1) + j)]; };
        for (qsizetype i = n - 1; i >= 0; --i)
            for (qsizetype j = m - 1; j >= 0; --j)
                at(i, j) = base[head + i] == changed[head + j] ? quint16(at(i + 1, j + 1) + 1)
                                                               : std::max(at(i + 1, j), at(i, j + 1));
        for (qsizetype i = 0, j = 0; i < n && j < m;) {
            if (base[head + i] == changed[head + j]) {
                matched.emplace_back(head + i, head + j);
                ++i, ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    matched.emplace_back(head + n, head + m);

    std::vector<Hunk> hunks;
    qsizetype b = head, c = head;
    for (const auto& [mb, mc] : matched) {
        if (mb - b == mc - c) {
            for (; b < mb; ++b, ++c)
                hunks.push_back({b, b + 1, {changed[c]}});
        } else {
            hunks.push_back({b, mb, changed.mid(c, mc - c)});
        }
        b = mb + 1;
        c = mc + 1;
    }
    return hunks;
}

bool overlaps(qsizetype from1, qsizetype to1, qsizetype from2, qsizetype to2) {
    return std::max(from1, from2) < std::min(to1, to2);
}

// The two sides' changes touch the same lines: one changes (or removes) a line that the other
// changes too, or adds lines right next to it; or both add lines at the same place.
bool clash(const Hunk& a, const Hunk& b) {
    if (a == b)
        return false;
    if (a.from == a.to && b.from == b.to)
        return a.from == b.from;
    return overlaps(a.from, a.to, b.nearFrom(), b.nearTo()) || overlaps(a.nearFrom(), a.nearTo(), b.from, b.to);
}

std::optional<QString> mergeDetails(const QString& base, const QString& local, const QString& remote) {
    if (local == base || local == remote)
        return remote;
    if (remote == base)
        return local;
    const QStringList baseLines = base.split(QStringLiteral("\r\n"));
    const std::vector<Hunk> ours = hunksOf(baseLines, local.split(QStringLiteral("\r\n")));
    const std::vector<Hunk> theirs = hunksOf(baseLines, remote.split(QStringLiteral("\r\n")));
    for (const Hunk& a : ours)
        for (const Hunk& b : theirs)
            if (clash(a, b))
                return std::nullopt;

    // No two hunks left clash, so at most one starts at each base line; one both sides made goes in
    // once.
    std::vector<Hunk> all = ours;
    for (const Hunk& b : theirs)
        if (std::find(ours.begin(), ours.end(), b) == ours.end())
            all.push_back(b);
    std::sort(all.begin(), all.end(), [](const Hunk& a, const Hunk& b) { return a.from < b.from; });
    QStringList merged;
    qsizetype next = 0;
    for (const Hunk& hunk : all) {
        for (; next < hunk.from; ++next)
            merged.append(baseLines[next]);
        merged.append(hunk.lines);
        next = hunk.to;
    }
    for (; next < baseLines.size(); ++next)
        merged.append(baseLines[next]);
    return merged.join(QStringLiteral("\r\n"));
}

} // namespace

std::optional<Entry> mergeEntry(const Entry& base, const Entry& local, const Entry& remote) {
    QString name;
    if (local.Name == base.Name || local.Name == remote.Name)
        name = remote.Name;
    else if (remote.Name == base.Name)
        name = local.Name;
    else
        return std::nullopt;
    std::optional<QString> details = mergeDetails(base.Display, local.Display, remote.Display);
    if (!details)
        return std::nullopt;
    return Entry{name, *details};
}

} // namespace carddav
