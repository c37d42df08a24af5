/*
 * Builds the page that compares two texts and keeps its widgets in step with a TextDiffState it
 * only refers to. Typing goes straight into the state through the editors' bindings. Compare and
 * Clear call the state, whose textsChanged and resultChanged signals come back to syncTexts() and
 * syncResult(), which refresh the widgets. The result's lines land in the DiffLineModel, and the
 * list, the changed-line count, the row copy and the unified diff are served from there. build()
 * has to run before either sync, since both use the widgets it creates.
 */
#include "TextTools/UI/TextDiffView.h"

#include "OS/Pasteboard.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"
#include "TextTools/TextDiffState.h"
#include "TextTools/UI/DiffLineModel.h"
#include "TextTools/UI/SelectableTextEditor.h"
#include "TextTools/UI/TextPanel.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

namespace {

// The editor hands back the text exactly as pasted or typed: a CR LF text
// stays CR LF, which the comparison keeps inside its lines.
SelectableTextEditor* editorColumn(QBoxLayout* row, const QString& caption, const QString& name,
                                   const QString& placeholder, QORBinding<QString> text)
{
    // The column and its widgets start without a parent: the row takes the column over, and Qt's
    // layouts hand the widgets to whichever widget the row ends up laying out.
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    QFont font = QORType::sectionLabel();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    column->addWidget(new QORLabel(caption, font, QORTheme::textSecondary()));

    // The look of every text box: outlined, so on the white card of the
    // light appearance each box shows where it begins and ends.
    auto* panel = new TextPanel(0.15);
    panel->setOutlined(true);
    // Selections go nowhere on this page: the getter hands out a default one and the setter drops
    // what the editor reports.
    auto* editor = new SelectableTextEditor(std::move(text),
                                            QORBinding<TextSelection>{[] { return TextSelection{}; },
                                                                      [](const TextSelection&) {}});
    editor->setObjectName(name);
    editor->setPlaceholderText(placeholder);
    editor->setFont(QORTheme::monoCaption());
    // Tab moves to the next control instead of putting a tab into the text; pasted tabs still go
    // in.
    editor->setTabChangesFocus(true);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TextPanels::makeTransparent(editor);
    editor->setContentsMargins(4, 4, 4, 4);
    panel->body()->setContentsMargins(4, 4, 4, 4);
    panel->body()->addWidget(editor);
    panel->setMinimumHeight(170);
    column->addWidget(panel, 1);
    row->addLayout(column, 1);
    return editor;
}

} // namespace

TextDiffView::TextDiffView(TextDiffState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_model(new DiffLineModel(this))
{
    // Widgets first, then the signals, then one sync of each kind: the state may already hold
    // texts and a result from before this page existed, and no signal would announce those.
    build();
    connect(&m_state, &TextDiffState::textsChanged, this, &TextDiffView::syncTexts);
    connect(&m_state, &TextDiffState::resultChanged, this, &TextDiffView::syncResult);
    syncTexts();
    syncResult();
}

void TextDiffView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new QORPageHeader(QStringLiteral("Diff"),
                                        QStringLiteral("Compare two versions of some text and see exactly what changed."),
                                        QStringLiteral("plusminus")));

    auto* input = new QORCard(QStringLiteral("Input"), QStringLiteral("doc.on.doc"));
    input->setObjectName(QStringLiteral("inputCard"));
    auto* editors = new QHBoxLayout;
    editors->setSpacing(12);
    // The getters ask the state anew at each call, so sync() sees the current text after a Clear
    // as well.
    m_original = editorColumn(
        editors, QStringLiteral("ORIGINAL"), QStringLiteral("originalEditor"),
        QStringLiteral("Paste or type the original text"),
        {[this] { return m_state.originalText(); }, [this](const QString& t) { m_state.setOriginalText(t); }});
    m_changed = editorColumn(
        editors, QStringLiteral("CHANGED"), QStringLiteral("changedEditor"),
        QStringLiteral("Paste or type the changed text"),
        {[this] { return m_state.changedText(); }, [this](const QString& t) { m_state.setChangedText(t); }});
    input->body()->addLayout(editors, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_compare = new QORButton(QORButtonStyle::primary, QStringLiteral("Compare"));
    m_compare->setFixedHeight(36);
    connect(m_compare, &QPushButton::clicked, this, [this] { m_state.compare(); });
    buttons->addWidget(m_compare);
    auto* clear = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear"));
    clear->setFixedHeight(32);
    connect(clear, &QPushButton::clicked, this, [this] { m_state.clear(); });
    buttons->addWidget(clear);
    m_error = new QORLabel(QString(), QORType::caption(), QORTheme::dangerTint());
    m_error->setObjectName(QStringLiteral("diffError"));
    m_error->setWrapping(true);
    buttons->addWidget(m_error, 1);
    input->body()->addLayout(buttons);
    m_notice = new QORLabel(QString(), QORType::caption(), QORTheme::textSecondary());
    m_notice->setObjectName(QStringLiteral("diffNotice"));
    m_notice->setWrapping(true);
    m_notice->hide();
    input->body()->addWidget(m_notice);
    column->addWidget(input);

    m_changesCard = new QORCard(QStringLiteral("Changes"), QStringLiteral("plus.forwardslash.minus"));
    m_changesCard->setObjectName(QStringLiteral("changesCard"));
    auto* changes = m_changesCard->body();
    changes->setSpacing(8);
    auto* panel = new TextPanel(0);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("diffList"));
    m_list->setModel(m_model);
    // A view takes ownership of neither its model nor its delegate, so the delegate gets the list
    // as its parent and the model got the page in the constructor.
    m_list->setItemDelegate(new DiffLineDelegate(m_list));
    // Every row has the same height: the view lays out 8,000 rows at once.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFocusPolicy(Qt::StrongFocus);
    TextPanels::makeTransparent(m_list);
    panel->body()->addWidget(m_list);
    changes->addWidget(panel, 1);
    // Selected rows copy as their lines' text.
    auto* copyRows = new QShortcut(QKeySequence::Copy, m_list, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copyRows, &QShortcut::activated, this, [this] {
        QModelIndexList rows = m_list->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QStringList texts;
        for (const QModelIndex& row : rows)
            texts << m_model->lines().value(row.row()).text;
        // With nothing selected the pasteboard keeps what it had.
        if (!texts.isEmpty())
            os::Pasteboard::general().setString(texts.join(u'\n'));
    });

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    m_copy = new QORButton(QORButtonStyle::secondary, QStringLiteral("Copy unified diff"));
    m_copy->setFixedHeight(32);
    connect(m_copy, &QPushButton::clicked, this, &TextDiffView::copyUnifiedDiff);
    footer->addWidget(m_copy);
    m_count = new QORLabel(QString(), QORType::caption(), QORTheme::textSecondary());
    m_count->setObjectName(QStringLiteral("changedCount"));
    footer->addWidget(m_count);
    footer->addStretch(1);
    changes->addLayout(footer);
    column->addWidget(m_changesCard, 1);
    // Holds the page at the top while there are no changes to show.
    m_filler = new QWidget;
    column->addWidget(m_filler, 1);

    QORPage::fill(this, content, 680, 574);
}

// Runs once from the constructor and then on textsChanged, so Compare is enabled or disabled along
// with the texts the state announces.
void TextDiffView::syncTexts()
{
    // Only outside changes (Clear, a page built anew) are written back: an
    // editor that already shows the text keeps its caret and undo.
    m_original->sync();
    m_changed->sync();
    m_compare->setEnabled(m_state.canCompare());
}

// Shows what the state holds after a comparison or a Clear: an error, a notice, lines, or none of
// them. Each is read by itself, and a missing one empties its widget.
void TextDiffView::syncResult()
{
    const auto& error = m_state.errorMessage();
    // Always in the layout (empty when there is nothing to say), so the
    // buttons keep their place.
    m_error->setText(error.value_or(QString()));
    m_notice->setText(m_state.notice().value_or(QString()));
    // Unlike the error, a missing notice gives up its row in the layout.
    m_notice->setVisible(m_state.notice().has_value());
    const auto& lines = m_state.diffLines();
    // Lines equal to the model's are not set again, which leaves the list undisturbed. With no
    // result the model is emptied, so no old rows remain for the count or the copy.
    if (!lines || *lines != m_model->lines())
        m_model->setLines(lines.value_or(QList<DiffLine>()));
    // Counted from the model, which is up to date by now and is empty, not absent, when there is
    // no result: 0 gives "0 changed lines" and 1 gives "1 changed line".
    const auto changed = LineDiff::changedLineCount(m_model->lines());
    m_count->setText(QStringLiteral("%1 changed line%2").arg(changed).arg(changed == 1 ? "" : "s"));
    // The card shows for a result even if that holds no lines; a missing result hides it. Card and
    // filler have the same stretch and take turns, so one of them fills the space below the input.
    m_changesCard->setVisible(lines.has_value());
    m_filler->setVisible(!lines.has_value());
}

// Copies the diff of the lines on show: it works from the model and not from the editors, whose
// text may have been edited since the comparison.
void TextDiffView::copyUnifiedDiff()
{
    os::Pasteboard::general().setString(LineDiff::unifiedDiff(m_model->lines()));
    m_didCopy = true;
    refreshCopyTitle();
    // The page is the timer's context object, so the callback is dropped if the page goes away
    // within the 1.2 seconds.
    QTimer::singleShot(1200, this, [this] {
        m_didCopy = false;
        refreshCopyTitle();
    });
}

// The title depends on m_didCopy alone, so the flag has to be set before the call, as
// copyUnifiedDiff() does both times.
void TextDiffView::refreshCopyTitle()
{
    m_copy->setText(m_didCopy ? QStringLiteral("Copied") : QStringLiteral("Copy unified diff"));
}

// Defined here and not in the header because turning the pointer into a QPlainTextEdit needs the
// full SelectableTextEditor class, which the header only declares.
QPlainTextEdit* TextDiffView::originalEditor() const { return m_original; }

QPlainTextEdit* TextDiffView::changedEditor() const { return m_changed; }
