#pragma once

#include <QFont>
#include <QIcon>
#include <QListView>
#include <QPlainTextEdit>
#include <QStringListModel>

class QLabel;
class QWidget;

// The faces the windows are designed for are not on Linux: the nearest Debian ships stand in for
// them, with the same widths as near as can be (Liberation Sans is metric-compatible with Arial).
// Process-wide: the program calls it once at start, before any window is built.
void installFontSubstitutions();
QFont uiFont(const char* family, qreal pointSize, bool bold);
// The windows' own font, which controls without a font of their own inherit.
QFont defaultFont();

// The program's icon, drawn at 16 x 16 and 32 x 32 in 16 colours; the main and entry windows share it.
QIcon programIcon();

// A label that sizes itself to its text, anchored at its top-left corner.
QLabel* autoSizeLabel(QWidget* parent, const char* name, const QString& text, int leftTwips, int topTwips,
                      const QFont& font);

// A multi-line text box holding CR LF text. Text read back is exactly what was put in until the user
// edits it; after that every line break reads as CR LF. (toPlainText() cannot be used: it turns a
// no-break space into a plain one.)
class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    void setText(const QString& crlfText);
    QString text() const;
    // Brings line `line` (from 0; CR LF, LF or a lone CR ends a line, as the box shows them) into view,
    // with the caret at its start. The box has no scroll bars, so that a line below the fold would
    // otherwise stay out of sight.
    void showLine(int line);

private:
    QString m_text;
    bool m_edited = false;
};

// The list box: single selection, rows in the order they were added, each row a text of its own.
// A string list model behind a view with rows of one height, rather than a QListWidget: a full
// directory fills it at start-up, and an item object per row would cost that fill many times over.
class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    // Replaces every row; afterwards no row is selected.
    void setRows(const QStringList& rows);
    int count() const { return m_model.rowCount(); }
    QString rowText(int row) const;
    // -1 when no row is selected.
    int currentRow() const;
    void setCurrentRow(int row);

signals:
    // Every change of the selected row, whether the user or the program made it.
    void currentRowChanged(int row);

protected:
    // Like the platform list box, it never leaves its rows all unselected once one is chosen
    // (Ctrl+click would otherwise deselect).
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    QStringListModel m_model;
};

// Tells screen readers what our own windows and the About picture are (a window, a picture), where
// Qt would call them a plain panel. Once per process; every window calls it.
void declareAccessibleRoles();

// Positions a window so that it opens centred on its screen.
void centerOnScreen(QWidget* window);

// Asks the window manager to keep the window out of the taskbar. X11 only; it must be called before
// the window is mapped (from showEvent), since the state of a mapped window is the manager's.
void keepOutOfTaskbar(QWidget* window);
