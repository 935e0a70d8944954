#include "sync/linemerge.h"

#include "core/linediff.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace carddav {

namespace {

// A change one side made to the base: base lines [from, to) replaced by `lines` (from == to: lines
// inserted before base line `from`).
struct Hunk {
    qsizetype from = 0;
    qsizetype to = 0;
    QList<QStringView> lines;

    // A hunk that adds lines has no place of its own among the base lines: it sits between two of
    // them, and so touches the lines on either side of it too.
    bool grows() const { return lines.size() > to - from; }
    qsizetype nearFrom() const { return grows() ? from - 1 : from; }
    qsizetype nearTo() const { return grows() ? to + 1 : to; }
    bool operator==(const Hunk&) const = default;
};

// How `changed` differs from `base`, as hunks in base order: what lies between the lines they share.
// Beyond the size commonLines() pairs lines in, the whole middle counts as one change, which can only
// turn a merge into a conflict, never lose a line. A hunk replacing as many lines as it covers is
// split line by line, so that an edit the other side made alike to one of its lines is recognized
// as such.
std::vector<Hunk> hunksOf(const QList<QStringView>& base, const QList<QStringView>& changed) {
    std::vector<Hunk> hunks;
    qsizetype b = 0, c = 0;
    const auto changedUpTo = [&](qsizetype baseLine, qsizetype changedLine) {
        if (baseLine - b == changedLine - c) {
            for (; b < baseLine; ++b, ++c)
                hunks.push_back({b, b + 1, {changed[c]}});
        } else {
            hunks.push_back({b, baseLine, changed.mid(c, changedLine - c)});
        }
    };
    for (const auto& [baseLine, changedLine] : commonLines(base, changed)) {
        changedUpTo(baseLine, changedLine);
        b = baseLine + 1;
        c = changedLine + 1;
    }
    changedUpTo(base.size(), changed.size());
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
    const QList<QStringView> baseLines = QStringView(base).split(u"\r\n");
    const std::vector<Hunk> ours = hunksOf(baseLines, QStringView(local).split(u"\r\n"));
    const std::vector<Hunk> theirs = hunksOf(baseLines, QStringView(remote).split(u"\r\n"));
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
    QString merged;
    merged.reserve(std::max({base.size(), local.size(), remote.size()}));
    bool first = true;
    const auto append = [&](QStringView line) {
        if (!std::exchange(first, false))
            merged += u"\r\n";
        merged += line;
    };
    qsizetype next = 0;
    for (const Hunk& hunk : all) {
        for (; next < hunk.from; ++next)
            append(baseLines[next]);
        for (const QStringView line : hunk.lines)
            append(line);
        next = hunk.to;
    }
    for (; next < baseLines.size(); ++next)
        append(baseLines[next]);
    return merged;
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
