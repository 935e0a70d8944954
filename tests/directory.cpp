/*
 * Builds a repeatable directory for tests: generateDirectory draws every name and detail from one
 * std::mt19937 seeded by the caller, so the same count and seed give the same entries, and
 * addCharactersBeyondWindows1252 then changes single characters of those entries in place, keeping
 * their number and order.
 */
#include "tests/directory.h"

#include <QStringList>

#include <random>

std::vector<Entry> generateDirectory(int count, unsigned seed) {
    static const QStringList first = {"Anna",  "Ben",   "Carla",     "David",          "Elena",      "Frank",
                                      "Greta", "Hugo",  "Ines",      "Jonas",          "Karin",      "Lars",
                                      "Marta", "Nils",  "Olga",      "Pedro",          "Queen",      "Rosa",
                                      "Sven",  "Tanja", "Ugo",       "Vera",           "Walter",     "Xenia",
                                      "Yusuf", "Zoe",   "Jos\u00e9", "Fran\u00e7oise", "S\u00f8ren", "Chlo\u00eb"};
    static const QStringList last = {
        "Adams", "Baker",      "Clark",    "Dunn",       "Evans",       "Fischer",     "Garcia", "Hill",
        "Ito",   "Jensen",     "Kowalski", "Lopez",      "M\u00fcller", "Nguyen",      "Olsen",  "Patel",
        "Quinn", "Rossi",      "Smith",    "Tanaka",     "Ulrich",      "Vogel",       "Walker", "Xu",
        "Young", "Zimmermann", "O'Brien",  "Nu\u00f1ez", "\u0160imek",  "van der Berg"};
    static const QStringList streets = {"Main St",    "Oak Avenue",       "Harbor Lane",
                                        "Elm Street", "Pine Ridge Court", "Lakeview Dr",
                                        "Mill Road",  "Rue Saint-Denis",  "Stra\u00dfe des 17. Juni"};
    static const QStringList cities = {"Portland",  "Dayton",      "Fremont",     "Montr\u00e9al", "Madison",
                                       "Asheville", "Springfield", "Z\u00fcrich", "Austin"};
    static const QStringList states = {"OR", "OH", "CA", "QC", "WI", "NC", "IL", "ZH", "TX"};

    // Every rng() call uses up the stream, so adding, removing or reordering a draw changes all
    // the entries that follow for the same seed.
    std::mt19937 rng(seed);
    // Every list here is non-empty, so the modulo never divides by zero.
    auto pick = [&rng](const QStringList& list) { return list[int(rng() % unsigned(list.size()))]; };
    auto digits = [&rng](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar(u'0' + char16_t(rng() % 10));
        return s;
    };
    // Three random digits, "-555-", then four, e.g. "503-555-0192".
    auto phone = [&]() { return digits(3) + "-555-" + digits(4); };

    std::vector<Entry> entries;
    entries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // One in twenty repeats an earlier name; the case varies as people type it.
        QString name;
        // The i > 0 test keeps entries non-empty before the modulo by its size, and it also skips
        // the draw for the first entry. A repeat copies an earlier name as stored, case change
        // included.
        if (i > 0 && rng() % 20 == 0) {
            name = entries[rng() % entries.size()].Name;
        } else {
            name = pick(last) + ", " + pick(first);
            // Style 0 lowercases and 1 uppercases, so one name in ten is of each; 2 to 9 leave it
            // as it is.
            const unsigned style = rng() % 10;
            if (style == 0)
                name = name.toLower();
            else if (style == 1)
                name = name.toUpper();
        }
        // A single index picks both the city and the state, so they belong together: index 3 gives
        // Montréal with QC. Both lists have nine items.
        const int state = int(rng() % unsigned(states.size()));
        QString details = "\r\nAddress: " + QString::number(1 + rng() % 9999) + " " + pick(streets) +
                          (rng() % 3 == 0 ? ", Apt " + QString::number(1 + rng() % 40) : QString()) +
                          "\r\n\r\nCity: " + cities[state] + "\r\n\r\nState: " + states[state] +
                          "\r\n\r\nZip: " + digits(5) + "\r\n\r\nHome Phone: " + (rng() % 4 ? phone() : QString()) +
                          "\r\n\r\nCell Phone: " + phone() +
                          "\r\n\r\nWork Phone: " + (rng() % 2 ? phone() + " ext. " + digits(3) : QString()) +
                          "\r\n\r\nDate of Birth: " +
                          QString("%1/%2/%3")
                              .arg(1 + rng() % 12, 2, 10, QChar(u'0'))
                              .arg(1 + rng() % 28, 2, 10, QChar(u'0'))
                              .arg(1930 + rng() % 80) +
                          "\r\n";
        if (rng() % 8 == 0)
            details += "Note: owes \u20AC" + QString::number(5 + rng() % 200) + " \u2013 call after 6\r\n";
        entries.push_back({name, details});
    }
    return entries;
}

namespace {

// Puts `with` in place of the character at `at`, when the text has one there.
void replaceAt(QString& text, qsizetype at, char32_t with) {
    // A position past the end is skipped, so a short name or short details stays as it is.
    if (at < text.size())
        text.replace(at, 1, QString::fromUcs4(&with, 1));
}

} // namespace

void addCharactersBeyondWindows1252(std::vector<Entry>& entries) {
    const char32_t letters[] = {U'\u0142', U'\u015B', U'\u010D', U'\u0159', U'\u0151', U'\u011F'};
    const char32_t others[] = {U'\u03A9', U'\u0416', U'\u4E2D', U'\u05D0', U'\u0639', U'\U0001F600'};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The second character of the name. Entry 7 takes letters[1], since 7 % 6 = 1.
        replaceAt(entries[i].Name, 1, letters[i % std::size(letters)]);
        for (std::size_t k = 0; k < 3; ++k)
            replaceAt(entries[i].Display, qsizetype(10 + 20 * k), others[(i + k) % std::size(others)]);
    }
}
