/*
 * Builds the fixed-size help page from a static table of sections. The constructor stacks a
 * backdrop, a text pane and the pane's column, then fills the column from top to bottom: header,
 * one card per section with a dotted row per line, a divider, and a footer with two contact
 * buttons and the version. The page has no changing state after that, so nothing here refreshes
 * it. New help text needs only a table entry, as the layout loop takes whatever the table holds.
 */
#include "Settings/UI/HelpView.h"

#include "BuildConfig.h"
#include "Settings/UI/InfoDivider.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORContact.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTextPane.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The 4-point accent dot beside the first line of a bullet row.
class BulletDot : public QWidget {
public:
    // The height of 9 is 5 points of space above a 4-point dot, matching the ellipse drawn below.
    BulletDot() { setFixedSize(4, 9); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Without this the default pen would outline the dot and make it larger than its 4 points.
        p.setPen(Qt::NoPen);
        p.setBrush(QORTheme::accent().color(0.7));
        // Spans 5 to 9 from the top, so its centre lies at 7, which brings it down from the row's
        // edge towards the middle of the first text line.
        p.drawEllipse(QRectF(0, 5, 4, 4));
    }
};

// Makes one dotted line of help text. The row is returned without a parent; the caller has to add
// it to a layout, which gives it an owner.
QWidget* bulletRow(const QString& text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    // Top alignment keeps the dot beside the first line when the text wraps; the default would
    // centre it against the whole paragraph.
    layout->addWidget(new BulletDot, 0, Qt::AlignTop);
    auto* label = new QORLabel(text, QORType::callout(), QORTheme::textPrimary());
    label->setWrapping(true);
    // The stretch hands the label all width left of the 4-point dot and the 7-point gap, and
    // wrapping turns a longer text into more height instead of more width.
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// Returns the table by reference; it is built on the first call and lives until the process ends,
// so callers may keep the reference. Its order is the order on the page. The sentences state facts
// about the rest of the app, such as the eight workspaces named in the first one, so a change to
// that behaviour needs a matching change here.
const QList<HelpView::Section>& HelpView::sections()
{
    static const QList<Section> table = {
        {QStringLiteral("Getting around"), QStringLiteral("square.grid.2x2"),
         {QStringLiteral("The left rail holds eight workspaces: Home, Media, Images, Files, Text, Clipboard, Backup, "
                         "System."),
          QStringLiteral("Segments at the top of a workspace switch between its tools (Files \u2192 Rename \u00B7 PDF "
                         "\u00B7 Archives)."),
          QStringLiteral("Press Ctrl+K anywhere and type what you want to do in plain words \u2014 \u201Cunzip\u201D, "
                         "\u201Cclean up\u201D, \u201Cshrink\u201D.")}},
        {QStringLiteral("Downloads"), QStringLiteral("arrow.down.circle"),
         {QStringLiteral("Media \u2192 Download takes any link. It works out whether it's a video page or a direct "
                         "file and picks the right engine \u2014 you don't have to know which."),
          QStringLiteral("Progress and finished items are on the same page, so nothing sends you to another tab to "
                         "find out whether it worked."),
          QStringLiteral("Both kinds land in the same folder \u2014 click \u201CSaves to \u2026\u201D on the page to "
                         "change it. Nothing is ever overwritten."),
          QStringLiteral("Copy a direct file link anywhere and the app offers it \u2014 in the tray icon's menu, on "
                         "desktops that show a tray. It never downloads without you saying so.")}},
        {QStringLiteral("System"), QStringLiteral("gauge"),
         {QStringLiteral("The cleaner previews everything first and moves to Trash \u2014 recoverable until you empty "
                         "it. Protected system caches are never offered."),
          QStringLiteral("Drives reports what it can actually prove \u2014 space, disk sleep, hubs, filesystem \u2014 "
                         "and says plainly when SMART is unreadable over USB rather than showing a fake health badge."),
          QStringLiteral("The tray icon's readings are colour-graded: green healthy, orange elevated, red needs "
                         "attention. Choose readings in Settings \u2192 Tray Icon.")}},
        {QStringLiteral("Tray icon"), QStringLiteral("menubar.rectangle"),
         {QStringLiteral("Live CPU \u00B7 Memory \u00B7 Disk \u00B7 Network in the tray icon, on desktops that "
                         "show a tray; always in the status bar."),
          QStringLiteral("Top CPU / Top Memory group each app with its helpers \u2014 one row, combined load, "
                         "expandable tree."),
          QStringLiteral("Quit is graceful; Force Quit always asks first. System processes are never listed.")}},
        {QStringLiteral("Safety promises"), QStringLiteral("checkmark.shield"),
         {QStringLiteral("Preview first. Never overwrite. Worst case is \u201Cdid nothing\u201D."),
          QStringLiteral("Passwords and concealed clipboard content are never recorded or read."),
          QStringLiteral("Never asks for your password \u2014 nothing here needs admin rights."),
          QStringLiteral("No telemetry and no analytics \u2014 your files, text and clipboard never leave this "
                         "computer."),
          QStringLiteral("It connects only to check for app updates, to download the tools you ask for, and to the "
                         "links and cloud or server accounts you point the downloader and your backups at.")}},
    };
    return table;
}

QString HelpView::versionText(const QString& shortVersion)
{
    // An empty version falls back to 1.0, so the footer never ends in a bare "Version ": "2.3"
    // gives "Version 2.3" and an empty string gives "Version 1.0".
    return QStringLiteral("Version ") + (shortVersion.isEmpty() ? QStringLiteral("1.0") : shortVersion);
}

HelpView::HelpView(QWidget* parent) : QWidget(parent)
{
    // The page keeps this size however much text the table holds; longer help makes the column
    // longer, not the view.
    setFixedSize(560, 600);
    auto* outer = new QVBoxLayout(this);
    // No margins here or in the backdrop's layout, so the backdrop reaches the edges of the view
    // and the only inset is the 22 points given to the text pane.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new QORBackdrop;
    outer->addWidget(backdrop);
    auto* backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);

    auto* pane = new QORTextPane(QMargins(22, 22, 22, 22));
    backdropLayout->addWidget(pane);
    // Everything below goes into the pane's own column; a widget added to the backdrop's layout
    // would sit outside the text pane.
    QVBoxLayout* column = pane->column();
    column->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    // Taken from the build configuration, as are the website label and version in the footer, so a
    // changed value there shows up here without an edit.
    const QString product = QString::fromUtf8(build::productName);
    header->addWidget(new QORLabel(product + QStringLiteral(" Help"),
                                   QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold),
                                   QORTheme::textPrimary()));
    header->addWidget(new QORLabel(QStringLiteral("Made by QOR \u2014 calm, dependable tools for everyday work."),
                                   QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary()));
    column->addLayout(header);

    for (const Section& section : sections()) {
        auto* card = new QORCard(section.title, section.systemImage);
        // Lines within a card sit 6 points apart and cards 18, so each section reads as one group.
        card->body()->setSpacing(6);
        for (const QString& line : section.lines)
            card->body()->addWidget(bulletRow(line));
        column->addWidget(card);
    }

    column->addWidget(new InfoDivider(0.4));

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    auto* website = new QORButton(QORButtonStyle::secondary, QString::fromUtf8(build::makerDomain));
    // The view is only the context object of this connection and the next: the contact functions
    // are not its methods, but the connections end when it is destroyed.
    connect(website, &QAbstractButton::clicked, this, &QORContact::openWebsite);
    auto* email = new QORButton(QORButtonStyle::secondary, QStringLiteral("Email Support"));
    connect(email, &QAbstractButton::clicked, this, &QORContact::emailSupport);
    m_website = website;
    m_email = email;
    footer->addWidget(website);
    footer->addWidget(email);
    // Takes up the spare width, which keeps the buttons at the left and pushes the version to the
    // right edge.
    footer->addStretch(1);
    footer->addWidget(new QORLabel(versionText(QString::fromUtf8(build::version)),
                                   QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary()));
    column->addLayout(footer);
}
