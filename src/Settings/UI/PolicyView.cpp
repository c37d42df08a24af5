/*
 * Displays the policy as formatted text, either inside another widget or in a dialog of its own.
 * The text is parsed into lines once, when the view is made, and render() turns those lines into a
 * rich text document. An appearance change runs render() again, because the colours are written
 * into the document and would not follow by themselves. Loading is kept apart from the view:
 * loadPolicyText() registers the resources and reads the text, and the caller hands it in.
 */
#include "Settings/UI/PolicyView.h"

#include "OS/UserDefaults.h"
#include "Settings/LegalDocuments.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

// The legal texts are resources of the UI library, which a static library
// must register before first use.
static void initLegalResources()
{
    // This macro must be used outside any namespace, which is why it has a free function to
    // itself.
    Q_INIT_RESOURCE(resources);
}

void PolicyView::registerTexts()
{
    initLegalResources();
}

QString PolicyView::loadPolicyText()
{
    initLegalResources();
    return LegalDocuments::loadPolicyText(os::UserDefaults::standard());
}

PolicyView::PolicyView(const QString& policyText, QWidget* parent)
    : QWidget(parent), m_lines(PolicyMarkdown::parse(policyText))
{
    setWindowTitle(QStringLiteral("Policy"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QTextEdit;
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setAutoFillBackground(false);
    // The view and its viewport are left unfilled so that the backdrop behind them shows through.
    m_text->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    qorStyleScrollBars(m_text);
    m_text->document()->setDocumentMargin(16);
    layout->addWidget(m_text);
    render();
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, &PolicyView::render);
}

void PolicyView::render()
{
    QTextDocument* document = m_text->document();
    // An empty document still has one block. The first line reuses it, and later lines insert
    // their own; inserting for the first too would leave a blank block on top.
    document->clear();
    QTextCursor cursor(document);

    const QColor ink = QORTheme::textPrimary().color();
    QTextCharFormat callout;
    callout.setFont(QORType::callout());
    callout.setForeground(ink);
    QTextCharFormat headline = callout;
    headline.setFont(QORType::textStyle(QORTextStyle::headline));
    QTextCharFormat title = callout;
    title.setFont(QORType::system(17, QFont::Bold));

    // The bullet, then 7 points, then the text; wrapped lines start under the text.
    const qreal bulletIndent = QFontMetricsF(QORType::callout()).horizontalAdvance(QChar(0x2022)) + 7;

    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const PolicyMarkdown::Line& line = m_lines[i];
        QTextBlockFormat block;
        // Space above a line adds up from its place and its kind: a heading gets 8 + 8 = 16
        // further down but only 8 as the first line, and a title 12 or 4.
        qreal above = i == 0 ? 0 : 8;
        QTextCharFormat format = callout;
        QString text = line.text;
        switch (line.kind) {
        case PolicyMarkdown::Line::Kind::heading:
            above += 8;
            format = headline;
            break;
        case PolicyMarkdown::Line::Kind::title:
            above += 4;
            format = title;
            break;
        case PolicyMarkdown::Line::Kind::bullet:
            // The margin moves the whole block right and the negative indent pulls its first line
            // back. With an indent of 12, the bullet sits at 0, the tab carries the text to 12,
            // and wrapped lines start at 12 as well.
            block.setLeftMargin(bulletIndent);
            block.setTextIndent(-bulletIndent);
            block.setTabPositions({QTextOption::Tab(bulletIndent, QTextOption::LeftTab)});
            text = QStringLiteral("\u2022\t") + line.text;
            break;
        case PolicyMarkdown::Line::Kind::paragraph:
            break;
        case PolicyMarkdown::Line::Kind::gap:
            // A gap is an empty line only 2 high, with the usual 8 above it.
            block.setLineHeight(2, QTextBlockFormat::FixedHeight);
            break;
        }
        block.setTopMargin(above);
        if (i == 0) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(format);
        } else {
            cursor.insertBlock(block, format);
        }
        cursor.insertText(text, format);
    }
    // Each render ends with the view at the top of the text.
    m_text->moveCursor(QTextCursor::Start);
}

PolicySheet::PolicySheet(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Policy"));
    // Blocks the parent window while open but leaves the program's unrelated windows usable.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 520);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new QORBackdrop;
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);
    // The text is read when the sheet is made, so a new sheet is needed to show a later text.
    m_view = new PolicyView(PolicyView::loadPolicyText());
    column->addWidget(m_view, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 0, 16, 0);
    buttons->addStretch(1);
    auto* done = new QORButton(QORButtonStyle::primary, QStringLiteral("Done"));
    // Lets the Return key close the sheet.
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}
