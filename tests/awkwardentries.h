#pragma once

// Entries whose details mix the template's labelled lines with what people and other programs leave
// there: labels in any case and order, repeated, without their space or with the value on the next
// line; blanks and control characters around and inside values; dates in every form and none; lone
// CR and LF; the characters that vCard and CSV escape or quote. A third are details exactly as an
// import writes them (which a card gives back from its own properties) and a third those with one
// small change: these entries show where a round trip through a card or a row, fromEntry() and
// toEntry() loses something. Seeded, so that a failing entry comes back on every run.

#include "core/entry.h"
#include "interchange/details.h"

#include <QStringList>

#include <random>
#include <vector>

inline std::vector<Entry> awkwardEntries(int count, unsigned seed = 7) {
    static const QStringList labels = {
        "Address",      "City",          "State",    "Zip",          "Home Phone",   "Cell Phone",
        "Work Phone",   "Date of Birth", "Country",  "Other Phone",  "Fax",          "Home Fax",
        "Work Fax",     "Pager",         "E-mail",   "Home Address", "Work Address", "Other Address",
        "Organization", "Title",         "Web Page", "Nickname",     "Role",         "Note",
        "HOME PHONE",   "date of birth", "Met at",   "Anniversary",  "Birthday",     "",
    };
    static const QStringList values = {
        "",
        " ",
        "\t",
        "555-0100",
        " 555-0100 ",
        "tel:555-0101",
        "TEL:+1 555",
        "12 Main St, Apt 2",
        "a,b;c\\d:e",
        "\"quoted\"",
        "03/14/1961",
        "3/4/1961",
        "02/29",
        "02/30/2001",
        "1961-03-14",
        "00/00/0000",
        "Z\u00FCrich \u20AC5 \u2013 \u201Cso\u201D",
        "\u0081\u009D",
        "\u00A0",
        "x\u0001y",
        "\u001F",
        "-Anna-",
        "=1+1",
        "https://example.com/a,b;c",
        "Ro",
        QString(90, u'\u00E9'),
        QString(40, u'w') + "\\n" + QString(40, u'v'),
    };
    static const QStringList breaks = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", "\r\n\r\n"};
    static const QStringList names = {
        "Ann", "Lee, Ann", " Lee , Ann ", "Ann Marie Lee",           "Lee,",   ",Ann",       "",          " ",
        "\t",  "A\u0001B", "Ann\r\nLee",  "van der Berg, J\u00F6rg", "a;b\\c", "\u0160imek", "Ann  Lee ", "x,y,z",
    };

    static const QStringList types = {"home", "work", "cell", "fax", "pager", "voice", "HOME", "x-own", "pref"};

    std::mt19937 rng(seed);
    auto pick = [&rng](const QStringList& list) { return list[int(rng() % unsigned(list.size()))]; };
    auto some = [&rng](int most) { return int(rng() % unsigned(most + 1)); };
    auto someTypes = [&] {
        QStringList t;
        for (int n = some(2); n > 0; --n)
            t << pick(types);
        return t;
    };
    // Details as an import writes them: the labelled lines of a contact's fields, in their order.
    auto imported = [&] {
        interchange::Contact c;
        for (int n = some(2); n > 0; --n)
            c.addresses.push_back({pick(values), pick(values), pick(values), pick(values), pick(values), pick(values),
                                   pick(values), someTypes()});
        for (int n = some(5); n > 0; --n)
            c.phones.push_back({pick(values), someTypes()});
        for (int n = some(2); n > 0; --n)
            c.emails.push_back({pick(values), someTypes()});
        if (rng() % 2)
            c.birthday = {rng() % 3 ? 1900 + some(120) : 0, 1 + some(11), 1 + some(27)};
        if (rng() % 3 == 0)
            c.organization = pick(values);
        if (rng() % 3 == 0)
            c.title = pick(values);
        for (int n = some(2); n > 0; --n)
            c.urls << pick(values);
        for (int n = some(2); n > 0; --n)
            c.others.push_back({pick(labels), pick(values)});
        if (rng() % 3 == 0)
            c.note = pick(values) + pick(breaks) + pick(values);
        return interchange::toEntry(c).Display;
    };

    std::vector<Entry> entries;
    entries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const unsigned form = rng() % 3;
        if (form > 0) {
            QString details = imported();
            if (form == 2 && !details.isEmpty()) {
                // One small change: a blank, a line break of another kind, a label's case, a line gone.
                const qsizetype at = qsizetype(rng() % unsigned(details.size()));
                switch (rng() % 4) {
                case 0:
                    details.insert(at, u' ');
                    break;
                case 1:
                    if (const qsizetype cr = details.indexOf(u'\r', at); cr >= 0)
                        details[cr] = u'\n';
                    break;
                case 2:
                    details[at] = details[at].isUpper() ? details[at].toLower() : details[at].toUpper();
                    break;
                default:
                    details.remove(details.indexOf(u'\n', at) + 1, qsizetype(rng() % 40));
                }
            }
            entries.push_back({pick(names), details});
            continue;
        }
        QString details;
        // Half start from the template, as File > New does.
        if (rng() % 2) {
            details = detailsTemplate();
            for (const char* label : DetailsLabels) {
                if (rng() % 3)
                    details.replace(QLatin1StringView(label),
                                    QLatin1StringView(label) + (rng() % 4 ? " " : "\r\n") + pick(values));
            }
        }
        const int lines = int(rng() % 8);
        for (int l = 0; l < lines; ++l) {
            const unsigned kind = rng() % 10;
            if (kind == 0) {
                details += pick(values); // free text
            } else {
                const QString label = pick(labels);
                details += label + (kind == 1 ? ":" : kind == 2 ? ":\t" : ": ") + pick(values);
                if (label == u"Note" && rng() % 2)
                    details += pick(breaks) + pick(values) + pick(breaks) + " " + pick(values);
            }
            details += pick(breaks);
        }
        if (rng() % 4 == 0)
            details = details.trimmed();
        entries.push_back({pick(names), details});
    }
    return entries;
}
