#pragma once

#include <QList>
#include <QStringView>

#include <utility>
#include <vector>

// The lines two versions of a text share, as a person reading them side by side would pair them: a
// longest common subsequence of lines. The table diff shows what lies between the pairs as removed
// and added; the sync's merge takes it for each side's changes.

// The pairs (line of older, line of newer) of a longest common subsequence, in order. Where the
// lines between the common start and end would need a table of more than MaxCommonCells cells, only
// the common start and end are paired: the middle counts as replaced whole.
std::vector<std::pair<qsizetype, qsizetype>> commonLines(const QList<QStringView>& older,
                                                         const QList<QStringView>& newer);

// Beyond this the table would take more memory than any real entry's change is worth; a thousand
// lines changed against a thousand are no edit a person follows line by line anyway.
inline constexpr qint64 MaxCommonCells = 4'000'000;
