/*
 * Shared helpers for the windows: font substitution and the default font, the program icon, labels
 * placed in twips, a plain-text box that keeps CR LF text, a list box over a string list model,
 * accessibility roles, centring, and an X11 taskbar hint. TextBox returns the text it was given,
 * held in m_text, until the document reports a change. From then on, text() rebuilds CR LF line
 * breaks from the document. ListBox forwards current-row changes as a plain int signal and keeps
 * the selected row and the current row the same. declareAccessibleRoles installs its factory once
 * per process through a function-local static.
 */
#include "ui/controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QtGui/qguiapplication_platform.h>

#include "ui/twips.h"

#if __has_include(<xcb/xcb.h>) && defined(VELLORA_HAVE_XCB)
#include <xcb/xcb.h>
// The X11 code is compiled only when the xcb header exists and the build defines VELLORA_HAVE_XCB;
// otherwise keepOutOfTaskbar does nothing.
#define VELLORA_X11 1
#endif

#include <cstdlib>
#include <cstring>

void installFontSubstitutions() {
    // Both faces get the same two fallbacks, which are tried in order.
    for (const char* face : {"MS Sans Serif", "Arial"})
        QFont::insertSubstitutions(QString::fromLatin1(face),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

QFont uiFont(const char* family, qreal pointSize, bool bold) {
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont defaultFont() {
    return uiFont("MS Sans Serif", 8, false);
}

QIcon programIcon() {
    QIcon icon;
    // Both sizes go into one icon, and Qt picks the file that fits the size asked for.
    icon.addFile(QStringLiteral(":/vellora/icons/vellora-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/vellora/icons/vellora-32.png"), QSize(32, 32));
    return icon;
}

QLabel* autoSizeLabel(QWidget* parent, const char* name, const QString& text, int leftTwips, int topTwips,
                      const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1StringView(name));
    label->setFont(font);
    // The label is moved first and sized after, so its top-left corner stays fixed while its size
    // follows the text. The font is set before adjustSize so that the size is measured in this
    // font.
    label->move(twips(leftTwips), twips(topTwips));
    label->adjustSize();
    return label;
}

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent) {
    // With no scroll bars, showLine is what brings a distant line into view.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves the focus instead of typing a tab character.
    setTabChangesFocus(true);
    // Every change to the document sets m_edited, including the change made by setPlainText inside
    // setText.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { m_edited = true; });
}

void TextBox::setText(const QString& crlfText) {
    setPlainText(crlfText);
    m_text = crlfText;
    // This must come after setPlainText, whose change signal has just set m_edited. Otherwise
    // text() would rebuild the text instead of returning m_text.
    m_edited = false;
}

void TextBox::showLine(int line) {
    const QTextBlock block = document()->findBlockByNumber(line);
    // A line past the end gives an invalid block, and the caret stays where it is.
    if (!block.isValid())
        return;
    setTextCursor(QTextCursor(block));
    // In the middle, where the lines around it show what it belongs to.
    centerCursor();
}

QString TextBox::text() const {
    if (!m_edited)
        return m_text;
    // toRawText keeps no-break spaces as they are and gives line breaks as Unicode paragraph and
    // line separators.
    QString raw = document()->toRawText();
    QString out;
    // Each separator grows from one character to two; one sixteenth extra is reserved for that, so
    // 160 characters reserve 170. Any larger growth just reallocates.
    out.reserve(raw.size() + raw.size() / 16);
    for (const QChar c : std::as_const(raw)) {
        // Enter makes a paragraph, Shift+Enter a line separator: both are a new line to the user.
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            out += QStringLiteral("\r\n");
        else
            out += c;
    }
    return out;
}

ListBox::ListBox(QWidget* parent) : QListView(parent) {
    // The model is a member, so it lives exactly as long as the view.
    setModel(&m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    // An invalid current index is reported as row -1.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { emit currentRowChanged(current.isValid() ? current.row() : -1); });
    // A screen reader selects a row without making it current; in a list box the selected row is the
    // current one, as a click or a key makes it, so that its details show.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = selectionModel()->selectedRows();
        // This acts only when exactly one row is selected and it is not already the current row.
        // NoUpdate moves the current row without touching the selection, so it does not trigger
        // this handler again. It does emit currentRowChanged.
        if (selected.size() == 1 && selected.front() != currentIndex())
            selectionModel()->setCurrentIndex(selected.front(), QItemSelectionModel::NoUpdate);
    });
}

void ListBox::setRows(const QStringList& rows) {
    m_model.setStringList(rows);
}

QString ListBox::rowText(int row) const {
    // A row out of range gives an invalid index and therefore an empty string.
    return m_model.index(row).data().toString();
}

int ListBox::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ListBox::setCurrentRow(int row) {
    setCurrentIndex(m_model.index(row));
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // Ctrl+click on the selected row asks for Toggle or Deselect; turning that into ClearAndSelect
    // keeps the clicked row selected. A click outside every row, with an invalid index, keeps Qt's
    // flags.
    if (index.isValid() && (flags & (QItemSelectionModel::Toggle | QItemSelectionModel::Deselect)))
        flags = QItemSelectionModel::ClearAndSelect;
    return flags;
}

void declareAccessibleRoles() {
    // The lambda runs only on the first call, during the static's initialisation; later calls do
    // nothing.
    static const bool installed = [] {
        // Qt passes the class name as the key. Returning nullptr leaves the object to Qt's own
        // interfaces.
        QAccessible::installFactory([](const QString& key, QObject* object) -> QAccessibleInterface* {
            if (!object->isWidgetType())
                return nullptr;
            auto* widget = static_cast<QWidget*>(object);
            if (key == QLatin1StringView("QSvgWidget"))
                return new QAccessibleWidget(widget, QAccessible::Graphic);
            // Only a top-level EntryWindow or AboutWindow gets the Window role.
            if (widget->isWindow() &&
                (key == QLatin1StringView("EntryWindow") || key == QLatin1StringView("AboutWindow")))
                return new QAccessibleWidget(widget, QAccessible::Window);
            return nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}

void centerOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the window is left where it is.
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // For a window, move() places the top-left of the frame, so the centre of the frame lands on
    // the centre of the screen's available area.
    window->move(frame.topLeft());
}

void keepOutOfTaskbar(QWidget* window) {
#ifdef VELLORA_X11
    // The offscreen platform answers for X11 too, without a connection.
    if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    // Interning with only_if_exists set to 0 creates the atom if it is missing. xcb allocates the
    // reply with malloc, so it is released with free. A failed request gives XCB_ATOM_NONE.
    auto atom = [c](const char* name) {
        const auto cookie = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    // Qt keeps the states already on an unmapped window when it adds its own at mapping time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, xcb_window_t(window->winId()), state, XCB_ATOM_ATOM, 32, 1,
                        &skipTaskbar);
    // Flushed here so the request reaches the server before the window is mapped.
    xcb_flush(c);
#else
    Q_UNUSED(window);
#endif
}
