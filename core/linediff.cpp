#include "core/linediff.h"

#include <algorithm>

std::vector<std::pair<qsizetype, qsizetype>> commonLines(const QList<QStringView>& older,
                                                         const QList<QStringView>& newer) {
    // The lines both start and end with need no table.
    qsizetype head = 0;
    while (head < older.size() && head < newer.size() && older[head] == newer[head])
        ++head;
    qsizetype tail = 0;
    while (tail < older.size() - head && tail < newer.size() - head &&
           older[older.size() - 1 - tail] == newer[newer.size() - 1 - tail])
        ++tail;
    const qsizetype n = older.size() - head - tail;
    const qsizetype m = newer.size() - head - tail;

    std::vector<std::pair<qsizetype, qsizetype>> pairs;
    for (qsizetype i = 0; i < head; ++i)
        pairs.emplace_back(i, i);
    if (n > 0 && m > 0 && qint64(n + 1) * qint64(m + 1) <= MaxCommonCells) {
        // common[i][j]: the longest common subsequence of the middles from older's line i and newer's
        // line j. Within the cap the shorter middle has at most 2,000 lines, so a length fits 16 bits.
        std::vector<quint16> common(std::size_t((n + 1) * (m + 1)), 0);
        const auto at = [&](qsizetype i, qsizetype j) -> quint16& { return common[std::size_t(i * (m + 1) + j)]; };
        const auto same = [&](qsizetype i, qsizetype j) { return older[head + i] == newer[head + j]; };
        for (qsizetype i = n - 1; i >= 0; --i)
            for (qsizetype j = m - 1; j >= 0; --j)
                at(i, j) = same(i, j) ? quint16(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
        for (qsizetype i = 0, j = 0; i < n && j < m;) {
            if (same(i, j)) {
                pairs.emplace_back(head + i, head + j);
                ++i, ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    for (qsizetype k = tail; k > 0; --k)
        pairs.emplace_back(older.size() - k, newer.size() - k);
    return pairs;
}
