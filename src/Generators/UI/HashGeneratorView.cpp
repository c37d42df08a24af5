/*
 * Builds a page with one text editor above a card of digest rows and keeps the rows in step with
 * the text held in the shared state. An edit travels through the editor's binding into m_state,
 * and inputChanged then runs refresh(), which syncs the editor and recomputes each digest. The
 * constructor fills m_digests and m_copies in the order of HashAlgorithms::all(), and refresh()
 * indexes them by that same list, so the list must keep its length and order while the view lives.
 */
#include "Generators/UI/HashGeneratorView.h"

#include "Generators/HashAlgorithm.h"
#include "Generators/HashGeneratorState.h"
#include "Generators/UI/GeneratorWidgets.h"
#include "SharedUI/CopyButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"
#include "TextTools/UI/SelectableTextEditor.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>

namespace {

// A label with a tinted pill painted behind its text, placed beside algorithms that
// HashAlgorithms::showsWarning() picks out.
class InsecureBadge : public QORLabel {
public:
    InsecureBadge()
        : QORLabel(QStringLiteral("checksums only — not secure"), QORType::textStyle(QORTextStyle::caption2),
                   QORTheme::warningTint())
    {
        setObjectName(QStringLiteral("insecureBadge"));
        // The side margins keep the text clear of the pill's curved ends, since the pill fills the
        // whole widget.
        setContentsMargins(6, 1, 6, 1);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        // A radius of half the height turns the ends into half circles: a badge 18 high gets a
        // radius of 9.
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.fillPath(path, QORTheme::warning().color(0.2));
        // The painter must end before the base class paints, because a widget can have just one
        // active painter. The text then lands on top of the pill.
        painter.end();
        QORLabel::paintEvent(event);
    }
};

} // namespace

// Keeps a reference to the state, which must therefore outlive the view.
HashGeneratorView::HashGeneratorView(HashGeneratorState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    // The widgets here are made without a parent; adding them to a layout that is installed on a
    // widget gives them one, and with it an owner.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Hashes"),
                                        QStringLiteral("MD5, SHA-1, SHA-256 and SHA-512 digests of any text."),
                                        QStringLiteral("number")));
    column->addWidget(new QORLabel(QStringLiteral("Text"), QORType::textStyle(QORTextStyle::headline),
                                   QORTheme::textPrimary()));
    auto* editorPanel = new GeneratorValuePanel;
    editorPanel->setOutlined(true);
    auto* editorLayout = new QVBoxLayout(editorPanel);
    editorLayout->setContentsMargins(4, 4, 4, 4);
    // The exact text is hashed: this editor hands back carriage returns,
    // no-break spaces and line separators as they were typed or pasted.
    m_editor = new SelectableTextEditor(
        QORBinding<QString>{[this] { return m_state.input(); }, [this](const QString& t) { m_state.setInput(t); }},
        QORBinding<TextSelection>{[] { return TextSelection{}; }, [](const TextSelection&) {}});
    // The second binding above reads as an empty selection and drops what it is given, so the page
    // keeps no selection of its own.
    m_editor->setObjectName(QStringLiteral("hashInput"));
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves on to the next control, so a tab character gets into the text by pasting, not by
    // typing.
    m_editor->setTabChangesFocus(true);
    QFont mono = QORTheme::mono(QORType::bodySize);
    m_editor->setFont(mono);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                .arg(QORTheme::textPrimary().color().name()));
    editorPanel->setMinimumHeight(100);
    editorPanel->setMaximumHeight(180);
    editorLayout->addWidget(m_editor);
    column->addWidget(editorPanel);
    column->addWidget(
        GeneratorWidgets::caption(QStringLiteral("Digests update live and hash the UTF-8 bytes of the text above.")));

    auto* box = new QORCard(QStringLiteral("Digests"));
    box->body()->setSpacing(10);
    const QList<HashAlgorithm> algorithms = HashAlgorithms::all();
    // Each pass makes one block: a header line with name, optional badge and copy button, then the
    // digest beneath it.
    for (qsizetype i = 0; i < algorithms.size(); ++i) {
        const HashAlgorithm algorithm = algorithms[i];
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* header = new QHBoxLayout;
        QFont nameFont = QORType::textStyle(QORTextStyle::subheadline, QFont::Bold);
        header->addWidget(new QORLabel(HashAlgorithms::shownName(algorithm), nameFont, QORTheme::textPrimary()));
        if (HashAlgorithms::showsWarning(algorithm))
            header->addWidget(new InsecureBadge);
        header->addStretch(1);
        auto* copy = new CopyButton;
        // The raw value makes the object names distinct per algorithm, so a single row can be
        // found by name.
        copy->setObjectName(QStringLiteral("copy-") + os::rawValue(algorithm));
        header->addWidget(copy);
        block->addLayout(header);
        // Read-only text that may break between any two digits and is selectable.
        auto* digest = new QPlainTextEdit;
        digest->setObjectName(QStringLiteral("digest-") + os::rawValue(algorithm));
        digest->setReadOnly(true);
        digest->setFont(QORTheme::mono(QORType::captionSize));
        digest->setWordWrapMode(QTextOption::WrapAnywhere);
        digest->setFrameShape(QFrame::NoFrame);
        digest->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        digest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Without the document's default margin the fixed height below has room for two whole
        // lines.
        digest->document()->setDocumentMargin(0);
        digest->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                  .arg(QORTheme::textPrimary().color().name()));
        // Two lines plus 4 pixels of slack: a line spacing of 15 gives 34. Both scroll bars are
        // off, so a digest that wraps to more lines would be cut off.
        digest->setFixedHeight(2 * QFontMetrics(digest->font()).lineSpacing() + 4);
        block->addWidget(digest);
        box->body()->addLayout(block);
        // Dividers go between blocks only: with four algorithms, i = 0, 1 and 2 add one and i = 3
        // does not.
        if (i + 1 < algorithms.size()) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(QORTheme::border().color(0.35).name(QColor::HexArgb)));
            box->body()->addWidget(divider);
        }
        m_digests.append(digest);
        m_copies.append(copy);
    }
    column->addWidget(box);
    column->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new QORUtilityPage(content));
    connect(&m_state, &HashGeneratorState::inputChanged, this, &HashGeneratorView::refresh);
    // Fills the rows for text the state already holds, before any change is signalled.
    refresh();
}

void HashGeneratorView::refresh()
{
    m_editor->sync();
    const QList<HashAlgorithm> algorithms = HashAlgorithms::all();
    for (qsizetype i = 0; i < algorithms.size(); ++i) {
        // Empty input takes the same path as any other text, with no special case.
        const QString digest = HashAlgorithms::digest(algorithms[i], m_state.input());
        m_digests[i]->setPlainText(digest);
        // The button gets the digest string itself, so copying does not depend on how the row
        // wraps it.
        m_copies[i]->setCopyText(digest);
    }
}

// Reads the text back from the widgets instead of hashing again, so it reports what the page
// shows. Wrapping is visual only and adds no line breaks to the result.
QStringList HashGeneratorView::shownDigests() const
{
    QStringList out;
    for (QPlainTextEdit* digest : m_digests)
        out.append(digest->toPlainText());
    return out;
}
