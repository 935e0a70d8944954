#include "ui/aboutwindow.h"

#include "ui/controls.h"
#include "ui/twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgWidget>
#include <qdrawutil.h>

namespace {

const QColor PureBlue(0, 0, 255);

// The panel looks the same under every theme: black lettering on pure blue as it was designed, and a
// light grey button and frame lines, the colours of Qt's own light style. Every role is set, in
// every colour group, so nothing of a theme shows through (a dark theme's light text, its dark
// button, its frame lines).
QPalette panelPalette() {
    const std::pair<QPalette::ColorRole, QColor> colours[] = {
        {QPalette::Window, PureBlue},
        {QPalette::WindowText, Qt::black},
        {QPalette::Base, Qt::white},
        {QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7)},
        {QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc)},
        {QPalette::ToolTipText, Qt::black},
        {QPalette::PlaceholderText, QColor(0, 0, 0, 0x80)},
        {QPalette::Text, Qt::black},
        {QPalette::Button, QColor(0xef, 0xef, 0xef)},
        {QPalette::ButtonText, Qt::black},
        {QPalette::BrightText, Qt::white},
        {QPalette::Light, Qt::white},
        {QPalette::Midlight, QColor(0xca, 0xca, 0xca)},
        {QPalette::Dark, QColor(0x9f, 0x9f, 0x9f)},
        {QPalette::Mid, QColor(0xb8, 0xb8, 0xb8)},
        {QPalette::Shadow, QColor(0x76, 0x76, 0x76)},
        {QPalette::Highlight, QColor(0x30, 0x8c, 0xc6)},
        {QPalette::HighlightedText, Qt::white},
        {QPalette::Link, QColor(0, 0, 0xff)},
        {QPalette::LinkVisited, QColor(0xff, 0, 0xff)},
        {QPalette::NoRole, Qt::black},
    };
    QPalette p;
    for (const auto& [role, colour] : colours)
        p.setColor(role, colour);
    return p;
}

// Fills its background with the panel's blue, the Window colour of panelPalette(): the labels cover
// the picture where they overlap it.
void paintBlue(QWidget* w) {
    w->setAutoFillBackground(true);
}

QLabel* blueLabel(QWidget* parent, const char* name, const QString& text, int left, int top, const QFont& font) {
    QLabel* label = autoSizeLabel(parent, name, text, left, top, font);
    paintBlue(label);
    return label;
}

} // namespace

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("aboutWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(defaultFont());
    declareAccessibleRoles();
    setPalette(panelPalette());
    paintBlue(this);
    // The panel has no title; a screen reader still needs a name for it.
    setAccessibleName(QStringLiteral("About My Vellora"));

    auto* client = new QWidget(this);
    client->setGeometry(BorderWidth, BorderWidth, twips(9180), twips(4365));
    setFixedSize(client->width() + 2 * BorderWidth, client->height() + 2 * BorderWidth);

    frame = new QFrame(client);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setGeometry(twipsRect(150, 120, 8865, 4035));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    paintBlue(frame);

    // The picture is taller than the frame: its top lies above the frame and its foot below, and the
    // frame cuts both off. The labels are drawn over it.
    picture = new QSvgWidget(QStringLiteral(":/vellora/about.svg"), frame);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setGeometry(twipsRect(0, -600, 5430, 5580));
    picture->setAccessibleName(QStringLiteral("An open address book beside a red telephone"));

    productNameLabel =
        blueLabel(frame, "productNameLabel", QStringLiteral("My Vellora"), 3840, 240, uiFont("Arial", 32.25, true));
    versionLabel = blueLabel(frame, "versionLabel", QStringLiteral("Version  1.0"), 5400, 1080,
                             uiFont("MS Sans Serif", 13.5, true));
    companyLabel = blueLabel(frame, "companyLabel", QStringLiteral("Company: Vellora Works"), 5160, 1440,
                             uiFont("Arial", 9.75, true));
    copyrightLabel = blueLabel(frame, "copyrightLabel", QStringLiteral("Copyright \u00A9 2026 Vellora Works"), 4800,
                               1800, uiFont("Arial", 9.75, true));

    okButton = new QPushButton(QStringLiteral("&Ok"), frame);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(twipsRect(5880, 2280, 975, 375));
    // The only control that takes the focus, so Enter and the space bar press it.
    okButton->setAutoDefault(true);
    okButton->setFocus();
    connect(okButton, &QPushButton::clicked, this, &QWidget::close);
}

void AboutWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // A raised dialog frame: a button-face line outside a two-line raised panel edge.
    QPalette edge = palette();
    edge.setColor(QPalette::Button, QColor(192, 192, 192));
    edge.setColor(QPalette::Light, Qt::white);
    edge.setColor(QPalette::Midlight, QColor(223, 223, 223));
    edge.setColor(QPalette::Mid, QColor(128, 128, 128));
    edge.setColor(QPalette::Dark, QColor(128, 128, 128));
    edge.setColor(QPalette::Shadow, Qt::black);
    painter.setPen(edge.color(QPalette::Button));
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
    qDrawWinPanel(&painter, rect(), edge, false);
}

void AboutWindow::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        keepOutOfTaskbar(this);
    QWidget::showEvent(event);
}

void AboutWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close (Alt+F4) is not a way out: the panel closes through its Ok button, or with
    // the main window.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
