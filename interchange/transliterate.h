#pragma once

#include <QString>

#include <vector>

// Texts brought within plain Windows-1252, for a person whose other programs read the data file and
// show a character written as a code (&#x141;) as those bytes.
namespace interchange {

// One change transliterate() made.
struct Replacement {
    qsizetype position = 0; // in the original text, in UTF-16 units
    QString original;       // the whole character as the user sees it: a letter with its marks, an emoji
    QString replacement;    // empty when nothing stands in for it (a zero-width space, a direction mark)
};

struct Transliteration {
    QString text;
    std::vector<Replacement> replacements;
};

// The nearest text Windows-1252 can hold. What it has stays, its curly quotes, dashes, €, Œ, Š, Ž and
// Ÿ included. A letter with marks it lacks keeps the marks it can (ǘ → ü) and loses the others
// (ő → o, ș → s), as does a decomposed letter (e + U+0301 → é); letters that decompose to nothing
// have a table (Ł → L, ı → i, đ → d), as do Greek and Cyrillic letters (Ж → Zh) and punctuation
// (‐ → -, ′ → ', narrow no-break space → no-break space). Compatibility forms take their plain
// letters (ﬁ → fi, ĳ → ij). A C1 control that the code page gives a glyph (U+0093) is the character
// of that byte (“), since such a control is nearly always text once decoded as Latin-1 by mistake.
// Invisible format characters are dropped; anything else (CJK, emoji) becomes "?", one per
// character as the user sees it.
Transliteration transliterate(QStringView text);

// "U+0141"; several code points separated by spaces: "U+0065 U+0301".
QString codePoints(QStringView text);

} // namespace interchange
