#pragma once

#include "core/datatable.h"
#include "core/result.h"
#include "interchange/details.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// An import of vCard and CSV files into the directory in two steps: the files read into a plan,
// which a caller shows (vellora-cli prints it, a window previews it), then the plan applied to the
// table. Nothing is said or written while the plan is made.
namespace interchange {

enum class ImportFormat {
    Auto, // told from the file's name, else from its first bytes
    VCard,
    Csv,
};

struct ImportOptions {
    ImportFormat format = ImportFormat::Auto;
    NameOrder order = NameOrder::AsWritten;
    // Plain Windows-1252 text for other programs that read the data file: the nearest letters, each
    // replacement named in the plan.
    bool transliterate = false;
    QByteArray encoding; // of CSV files, as QStringDecoder names it; empty: told from the bytes
    // How many of each file's skipped contacts the plan lists one by one (a preview shows no more than
    // a few hundred); the others are only counted, so that a file of one card repeated millions of
    // times costs nothing per repetition. Negative: all of them.
    qsizetype skippedListed = -1;
};

// Something to tell the user, in the order the reading met it. Each names the file and, for a
// contact, its place ("card 3 (line 27)").
struct ImportMessage {
    enum class Kind {
        Said,            // text is the whole message
        FileError,       // the file could not be opened or read: action ("open", "read"), file, text (the reason)
        EncodingIgnored, // an encoding was named, and the file is a vCard, which names its own
        EncodingInDoubt, // some bytes are not text in the encoding read: the user should name it
    };
    Kind kind = Kind::Said;
    QString file; // as shown: the path given, or "standard input"
    QString text;
    QString action;
};

// A contact not added because an entry equal to it (same name and details) is there already.
struct SkippedContact {
    int number = 0, line = 0; // its card or row, and the line it starts on
    qint32 row = 0;           // the equal entry's position in the directory once the plan is applied
};

// A contact that cannot be stored, or one too many for the directory.
struct RefusedContact {
    int number = 0, line = 0; // 0 and the line for a line outside any card
    QString reason;
};

struct ImportFilePlan {
    QString file; // as shown: the path given, or "standard input"
    bool cards = false;
    std::vector<Entry> toAdd;
    // The first ImportOptions::skippedListed skipped contacts; skippedCount counts them all.
    std::vector<SkippedContact> skipped;
    qsizetype skippedCount = 0;
    std::vector<RefusedContact> refused;
    // The properties no field took, of the contacts to add, by name: what the directory will not hold.
    std::map<QString, int> leftOut;
    int linesBeforeHeader = 0; // of a CSV file: a note or a title, passed over
    bool readFailed = false;   // the file broke off: what else it held is not known
    // Of a CSV file whose encoding uchardet found, its name for it ("SHIFT_JIS"): "read as SHIFT_JIS".
    QString detectedEncoding;
};

struct ImportPlan {
    // The files read, in the order given; a file that could not be opened, or named twice, has no
    // plan (its message says why).
    std::vector<ImportFilePlan> files;
    std::vector<ImportMessage> messages;
    // The directory was new, its one blank entry to be replaced by the contacts.
    bool blankStart = false;
    // A file could not be opened or read to its end.
    bool fileTrouble = false;
    // The directory would be full: the reading stopped at the first contact beyond its limit.
    bool full = false;
    // The caller stopped the reading (see ImportProgress): the plan holds nothing else.
    bool cancelled = false;

    qsizetype addCount() const;
    qsizetype refusedCount() const;
};

// "card 3 (line 27)" or "row 4 (line 5)"; "line 9" for a line outside any card.
QString importPlace(bool cards, int number, int line);

// Told, before every chunk read and once all is read, the bytes read so far of all the files' size
// (a file whose size is not known, as standard input, counts 0); returns false to stop the reading
// there, for a window whose user cancelled it. It is not called again once it said stop.
using ImportProgress = std::function<bool(qint64 read, qint64 total)>;

// Reads the files (a path, or "-" for standard input) against the directory as it is.
ImportPlan planImport(const DataTable& table, const QStringList& files, const ImportOptions& options,
                      const ImportProgress& progress = {});

// Adds the plan's contacts to the table it was made against, in the order read: in place of the
// blank entry of a new directory, else at its end. The table's reason when one cannot be added. The
// plan stays as it was, for a summary (the entries' texts are shared, not copied).
Result<> applyImport(const ImportPlan& plan, DataTable& table);

} // namespace interchange
