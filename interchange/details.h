#pragma once

#include "interchange/contact.h"

#include <QVarLengthArray>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What contact.cpp shares with the writers of interchange/; not for use outside it.
namespace interchange::detail {

// Eight UTF-16 units at a time: it runs on every value of every entry an export or import meets.
inline bool hasControl(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; n - i >= 8; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // A unit below 0x20 is nothing once 0x1F is taken from it.
        const __m128i rest = _mm_subs_epu16(units, _mm_set1_epi16(0x1F));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(rest, _mm_setzero_si128())))
            return true;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] < 0x20)
            return true;
    }
    return false;
}

// A value as one line of the details shows it: no control characters (line breaks among them), no
// blanks at either end.
inline bool isOneLine(QStringView text) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    return text.isEmpty() || (!blank(text.front()) && !blank(text.back()) && !hasControl(text));
}

// A one-line value as the details show it: the text itself when it already is, else storage filled
// with it (control characters as spaces, blanks at the ends gone). A note as the details show it
// (line breaks as LF), shared when it already is.
QStringView oneLine(const QString& text, QString& storage);
QString noteText(const QString& note);
// Types in lower case, only letters, digits and '-', each once.
QStringList normalizedTypes(const QStringList& types);
// Whether normalizedTypes() gives the types back unchanged.
bool areNormalTypes(const QStringList& types);

// Whether toEntry() of the contact, without its exact texts and with only the fields of its own that
// carried() accepts, gives these details; compared piece by piece, nothing rendered.
bool showsDetails(const Contact& contact, QStringView details, bool (*carried)(QStringView label));

// The name toEntry() gives the contact without its exact name.
QString plainName(const Contact& contact);

// What fromEntry() gives for an entry, in the same order, each value one line as a writer shows it
// (oneLine()): views into the entry's texts, nothing copied and nothing allocated unless a value had
// to change to be one line. An export of a full directory reads 32,767 of them. Valid while the
// entry lives unchanged and the fields are not read again.
struct EntryFields {
    struct Typed {
        QStringView value;
        const QStringList* types;
        int kind; // contact.cpp's own
    };
    struct Labelled {
        QStringView label;
        QStringView value;
        int kind; // contact.cpp's own
    };

    QStringView name;          // formattedName
    bool nameIsOneLine = true; // the exact name is the formatted one as a card shows it
    QStringView family, given; // N, as fromEntry() reads them from the name
    // The home address: there (as fromEntry() gives it, first) when any of its parts or any other
    // address is, even if all of them show empty.
    bool hasHome = false;
    const QStringList* homeTypes = nullptr;
    QStringView street, city, region, postalCode, country;
    QVarLengthArray<Typed, 6> phones;    // some may show empty
    QVarLengthArray<Typed, 2> addresses; // the others, street only
    QVarLengthArray<QStringView, 2> emails;
    QStringView organization, title;
    QVarLengthArray<QStringView, 2> urls;
    QVarLengthArray<Labelled, 2> others;
    // The note as the details hold it, CR LF line breaks and all: noteText() of it is the contact's.
    QStringView note;
    bool noteIsPlain = true; // see isPlainNote()
    Birthday birthday;
    // The values that had to change to be one line (moving a QString keeps its characters where
    // they are).
    std::vector<QString> changed;
};

void readEntryFields(const Entry& entry, EntryFields& fields);

// showsDetails() for fromEntry() of the entry the fields came from, every field of its own carried:
// whether the card's own properties give the details back without the exact text.
bool entryShowsDetails(const EntryFields& fields, QStringView details);

// The fields of our own CSV export's columns as fromEntry() gives them, as views into the entry's
// details (values as they stand there, not one line).
struct EntryColumns {
    QStringView street, city, region, postalCode; // the home address
    QStringView homePhone, cellPhone, workPhone;  // the first phone of each
    QStringView email;                            // the first
    Birthday birthday;
};

void readEntryColumns(const Entry& entry, EntryColumns& columns);

// Whether a note as the details hold it (no blanks or line breaks at either end) has no control
// characters but CR LF pairs: then noteText() of it is the text with LF for each pair.
bool isPlainNote(QStringView note);

} // namespace interchange::detail
