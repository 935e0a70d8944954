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

// What entries say that survives an edit of the rest, each kind of trait with its weight: the name
// (case-folded, blanks collapsed), phone numbers (digits only), e-mail addresses (lower case), the
// date of birth, and the trimmed lines but empty ones and the template's bare labels. Every trait is
// numbered once, so that comparing two entries compares numbers.
class Traits {
public:
    // The entry's traits, sorted and without repeats.
    std::vector<int> of(const Entry& entry) {
        std::vector<int> traits;
        auto add = [&](char16_t kind, const QString& value, int weight) {
            const QString key = QChar(kind) + value;
            auto at = m_ids.constFind(key);
            if (at == m_ids.constEnd()) {
                at = m_ids.insert(key, int(m_weights.size()));
                m_weights.push_back(weight);
            }
            traits.push_back(*at);
        };
        if (const QString name = entry.Name.simplified().toCaseFolded(); !name.isEmpty())
            add(u'n', name, NameWeight);
        const interchange::Contact contact = interchange::fromEntry(entry);
        for (const interchange::Phone& phone : contact.phones) {
            QString digits;
            for (const QChar c : phone.number)
                if (c.isDigit())
                    digits.append(QChar(u'0' + c.digitValue()));
            // An extension or a stray number is no phone number to tell people apart by.
            if (digits.size() >= 4)
                add(u'p', digits, PhoneWeight);
        }
        for (const interchange::Email& email : contact.emails)
            if (const QString address = email.address.trimmed().toCaseFolded(); !address.isEmpty())
                add(u'e', address, EmailWeight);
        if (const interchange::Birthday& b = contact.birthday; !b.isNull())
            add(u'b', QStringLiteral("%1-%2-%3").arg(b.year).arg(b.month).arg(b.day), BirthdayWeight);
        static const QStringList labels = [] {
            QStringList list;
            for (const char* label : DetailsLabels)
                list.append(QString::fromLatin1(label));
            return list;
        }();
        for (const QStringView line : QStringView(entry.Display).split(u"\r\n")) {
            const QString trimmed = line.trimmed().toString();
            if (!trimmed.isEmpty() && !labels.contains(trimmed))
                add(u'l', trimmed, LineWeight);
        }
        std::sort(traits.begin(), traits.end());
        traits.erase(std::unique(traits.begin(), traits.end()), traits.end());
        return traits;
    }

    int count() const { return int(m_weights.size()); }

    // What the traits two entries share weigh together.
    int score(const std::vector<int>& a, const std::vector<int>& b) const {
        qint64 sum = 0;
        for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
            if (a[i] == b[j]) {
                sum += m_weights[std::size_t(a[i])];
                ++i, ++j;
            } else if (a[i] < b[j]) {
                ++i;
            } else {
                ++j;
            }
        }
        return int(std::min<qint64>(sum, 1 << 30));
    }

private:
    QHash<QString, int> m_ids;
    std::vector<int> m_weights;
};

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

    // Unchanged entries, whatever their place: identical ones in the order they stand. Looked up by
    // the name and the length of the details, and only then compared whole: hashing every entry's
    // details would cost more than everything else a sync with nothing to do does.
    QHash<std::pair<QStringView, qsizetype>, std::vector<int>> unchanged;
    unchanged.reserve(qsizetype(synced.size()));
    for (int s = int(synced.size()) - 1; s >= 0; --s) {
        const Entry& entry = synced[std::size_t(s)];
        unchanged[{entry.Name, entry.Display.size()}].push_back(s);
    }
    for (int n = 0; n < int(now.size()); ++n) {
        const Entry& entry = now[std::size_t(n)];
        const auto found = unchanged.find({entry.Name, entry.Display.size()});
        if (found == unchanged.end())
            continue;
        // Lowest first, at the back.
        for (auto s = found->rbegin(); s != found->rend(); ++s) {
            if (synced[std::size_t(*s)].Display == entry.Display) {
                pair(n, *s);
                found->erase(std::next(s).base());
                break;
            }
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

    Traits traits;
    std::vector<std::vector<int>> syncedTraits(synced.size());
    for (const int s : leftSynced)
        syncedTraits[std::size_t(s)] = traits.of(synced[std::size_t(s)]);
    std::vector<std::vector<int>> withTrait(std::size_t(traits.count()));
    for (const int s : leftSynced)
        for (const int trait : syncedTraits[std::size_t(s)])
            withTrait[std::size_t(trait)].push_back(s);
    std::vector<Candidate> candidates;
    std::vector<int> seenFor(synced.size(), -1); // the now entry that last met each synced one
    for (const int n : leftNow) {
        const std::vector<int> nowTraits = traits.of(now[std::size_t(n)]);
        for (const int trait : nowTraits) {
            // A trait no synced entry has was numbered after them.
            if (trait >= int(withTrait.size()) || qsizetype(withTrait[std::size_t(trait)].size()) > MaxBucket)
                continue;
            for (const int s : withTrait[std::size_t(trait)]) {
                if (std::exchange(seenFor[std::size_t(s)], n) == n)
                    continue;
                // Kept also when too weak to pair, as long as it could be a pair's close runner-up.
                const int points = traits.score(nowTraits, syncedTraits[std::size_t(s)]);
                if (points > Floor - Margin)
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
            if (c.score < Floor || pairing.syncedOf[std::size_t(c.now)] >= 0 ||
                pairing.nowOf[std::size_t(c.synced)] >= 0)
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
