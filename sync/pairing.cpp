#include "sync/pairing.h"

#include "interchange/details.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace carddav {

namespace {

// How much each thing two entries share counts. The name outweighs everything the details can add
// up to, so that an entry stays the person its name says: when two entries' details are swapped
// (the usual fix for numbers typed into the wrong entry), each still pairs with its own name and
// its card, with the photo and whatever else the server keeps, goes on being that person's. The
// details decide among entries of one name, and where the name changed.
constexpr int NameWeight = 1000;
constexpr int PhoneWeight = 4;
constexpr int EmailWeight = 4;
constexpr int BirthdayWeight = 3;
constexpr int LineWeight = 1;
// Below this, two entries share no more than any two entries of one town might (a city and a zip,
// say): an entry deleted and another added are not taken for one that changed.
constexpr int Floor = 5;
// A pair is made only when it beats the next best for either entry by this much; closer than that,
// a guess could give one person's card to another.
constexpr int Margin = 2;
// A trait more entries share than this (a town's name, a common state) finds no candidates: scoring
// every pair among thousands of neighbours would take time quadratic in the table. It still counts
// in the score of a pair that something else found.
constexpr qsizetype MaxBucket = 64;

// What an entry says that survives an edit of the rest, each list sorted and without repeats.
struct Traits {
    QString name;       // case-folded, blanks collapsed; empty when the entry has none
    QStringList phones; // digits only
    QStringList emails; // lower case
    QString birthday;
    QStringList lines; // trimmed, without empty lines and the template's bare labels

    // The keys under which candidates are looked up, each prefixed by its kind.
    QStringList keys() const {
        QStringList out;
        if (!name.isEmpty())
            out.append(QStringLiteral("n ") + name);
        for (const QString& p : phones)
            out.append(QStringLiteral("p ") + p);
        for (const QString& e : emails)
            out.append(QStringLiteral("e ") + e);
        if (!birthday.isEmpty())
            out.append(QStringLiteral("b ") + birthday);
        for (const QString& l : lines)
            out.append(QStringLiteral("l ") + l);
        return out;
    }
};

QStringList sortedUnique(QStringList list) {
    list.sort();
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

Traits traitsOf(const Entry& entry) {
    Traits t;
    t.name = entry.Name.simplified().toCaseFolded();
    const interchange::Contact contact = interchange::fromEntry(entry);
    for (const interchange::Phone& phone : contact.phones) {
        QString digits;
        for (const QChar c : phone.number)
            if (c.isDigit())
                digits.append(QChar(u'0' + c.digitValue()));
        // An extension or a stray number is no phone number to tell people apart by.
        if (digits.size() >= 4)
            t.phones.append(digits);
    }
    for (const interchange::Email& email : contact.emails)
        if (!email.address.isEmpty())
            t.emails.append(email.address.trimmed().toCaseFolded());
    if (!contact.birthday.isNull())
        t.birthday =
            QStringLiteral("%1-%2-%3").arg(contact.birthday.year).arg(contact.birthday.month).arg(contact.birthday.day);
    static const QStringList labels = [] {
        QStringList list;
        for (const char* label : DetailsLabels)
            list.append(QString::fromLatin1(label));
        return list;
    }();
    for (const QStringView line : QStringView(entry.Display).split(u"\r\n")) {
        const QString trimmed = line.trimmed().toString();
        if (!trimmed.isEmpty() && !labels.contains(trimmed))
            t.lines.append(trimmed);
    }
    t.phones = sortedUnique(t.phones);
    t.emails = sortedUnique(t.emails);
    t.lines = sortedUnique(t.lines);
    return t;
}

// How many items two sorted lists share.
qsizetype shared(const QStringList& a, const QStringList& b) {
    qsizetype count = 0;
    for (qsizetype i = 0, j = 0; i < a.size() && j < b.size();) {
        const int order = a[i].compare(b[j]);
        if (order == 0)
            ++count, ++i, ++j;
        else if (order < 0)
            ++i;
        else
            ++j;
    }
    return count;
}

int score(const Traits& a, const Traits& b) {
    qsizetype s = 0;
    if (!a.name.isEmpty() && a.name == b.name)
        s += NameWeight;
    s += PhoneWeight * shared(a.phones, b.phones);
    s += EmailWeight * shared(a.emails, b.emails);
    if (!a.birthday.isEmpty() && a.birthday == b.birthday)
        s += BirthdayWeight;
    s += LineWeight * shared(a.lines, b.lines);
    return int(std::min<qsizetype>(s, 1 << 30));
}

struct Candidate {
    int now;
    int synced;
    int score;
};

} // namespace

Pairing pairEntries(const std::vector<Entry>& synced, const std::vector<Entry>& now) {
    Pairing pairing;
    pairing.syncedOf.assign(now.size(), -1);
    pairing.nowOf.assign(synced.size(), -1);
    auto pair = [&pairing](int n, int s) {
        pairing.syncedOf[std::size_t(n)] = s;
        pairing.nowOf[std::size_t(s)] = n;
    };

    // Unchanged entries, whatever their place: identical ones in the order they stand.
    QHash<std::pair<QString, QString>, std::vector<int>> unchanged;
    for (int s = int(synced.size()) - 1; s >= 0; --s)
        unchanged[{synced[std::size_t(s)].Name, synced[std::size_t(s)].Display}].push_back(s);
    for (int n = 0; n < int(now.size()); ++n) {
        const auto found = unchanged.find({now[std::size_t(n)].Name, now[std::size_t(n)].Display});
        if (found != unchanged.end() && !found->empty()) {
            pair(n, found->back());
            found->pop_back();
        }
    }

    // The rest, by what they share: candidates only among entries with a trait in common.
    std::vector<int> leftSynced, leftNow;
    for (int s = 0; s < int(synced.size()); ++s)
        if (pairing.nowOf[std::size_t(s)] < 0)
            leftSynced.push_back(s);
    for (int n = 0; n < int(now.size()); ++n)
        if (pairing.syncedOf[std::size_t(n)] < 0)
            leftNow.push_back(n);
    if (leftSynced.empty() || leftNow.empty())
        return pairing;

    std::vector<Traits> syncedTraits(synced.size());
    QHash<QString, std::vector<int>> bySyncedKey;
    for (const int s : leftSynced) {
        syncedTraits[std::size_t(s)] = traitsOf(synced[std::size_t(s)]);
        for (const QString& key : syncedTraits[std::size_t(s)].keys())
            bySyncedKey[key].push_back(s);
    }
    std::vector<Candidate> candidates;
    std::vector<int> seenFor(synced.size(), -1); // the now entry that last met each synced one
    for (const int n : leftNow) {
        const Traits traits = traitsOf(now[std::size_t(n)]);
        for (const QString& key : traits.keys()) {
            const auto bucket = bySyncedKey.constFind(key);
            if (bucket == bySyncedKey.constEnd() || qsizetype(bucket->size()) > MaxBucket)
                continue;
            for (const int s : *bucket) {
                if (std::exchange(seenFor[std::size_t(s)], n) == n)
                    continue;
                const int points = score(traits, syncedTraits[std::size_t(s)]);
                if (points >= Floor)
                    candidates.push_back({n, s, points});
            }
        }
    }

    // Best first. A pair must beat every other way either of its entries could still pair, except by
    // an identical entry (any of identical repeats is as good as another).
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : std::pair(a.now, a.synced) < std::pair(b.now, b.synced);
    });
    std::vector<std::vector<const Candidate*>> ofNow(now.size()), ofSynced(synced.size());
    for (const Candidate& c : candidates) {
        ofNow[std::size_t(c.now)].push_back(&c);
        ofSynced[std::size_t(c.synced)].push_back(&c);
    }
    auto clearlyBest = [&](const Candidate& best) {
        for (const Candidate* other : ofNow[std::size_t(best.now)])
            if (other != &best && pairing.nowOf[std::size_t(other->synced)] < 0 && other->score + Margin > best.score &&
                synced[std::size_t(other->synced)] != synced[std::size_t(best.synced)])
                return false;
        for (const Candidate* other : ofSynced[std::size_t(best.synced)])
            if (other != &best && pairing.syncedOf[std::size_t(other->now)] < 0 && other->score + Margin > best.score &&
                now[std::size_t(other->now)] != now[std::size_t(best.now)])
                return false;
        return true;
    };
    // A pair made can settle another that it competed with, so go on while pairs are made.
    for (bool paired = true; paired;) {
        paired = false;
        for (const Candidate& c : candidates) {
            if (pairing.syncedOf[std::size_t(c.now)] >= 0 || pairing.nowOf[std::size_t(c.synced)] >= 0)
                continue;
            if (clearlyBest(c)) {
                pair(c.now, c.synced);
                paired = true;
            }
        }
    }
    return pairing;
}

} // namespace carddav
