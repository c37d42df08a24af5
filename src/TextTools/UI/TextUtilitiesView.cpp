/*
 * Runs a page for editing, transforming, opening and saving one text, which is held by a
 * TextDocument that the page refers to but does not own. Buttons, shortcuts and drops call the
 * document, directly or through a method here. The document answers with signals, on which
 * refresh(), showOpenOutcome() and showSaveOutcome() read it again and bring the widgets into
 * line. Long texts are counted on a worker, so typing does not wait for the numbers. build() must
 * come before the first refresh, which uses its widgets.
 */
#include "TextTools/UI/TextUtilitiesView.h"

#include "OS/FutureCall.h"
#include "OS/Pasteboard.h"
#include "OS/UserDefaults.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/UtilityControlsCard.h"
#include "TextTools/UI/SelectableTextEditor.h"
#include "TextTools/UI/TextPanel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The two tooltips of the sort buttons: catalogue() picks one when the buttons are made, and
// refreshSortHelp() swaps them when the setting changes.
const QString sortDropHelp = QStringLiteral("Blank lines are removed. Turn off \u201cDrop blank lines\u201d to keep them.");
const QString sortKeepHelp =
    QStringLiteral("Blank lines are kept, and collect at the top because an empty line sorts before everything.");

// Lays its items out left to right and starts a new line when the next one
// would not fit, so every transform button stays whole and in sight.
class TransformButtonFlow : public QLayout {
public:
    TransformButtonFlow(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing)
    {
        // arrange() works on the bare rectangle and takes no account of margins, so they have to
        // stay at zero.
        setContentsMargins(0, 0, 0, 0);
    }
    // A layout owns its items but not the widgets in them, which belong to the parent widget. The
    // loop ends because takeAt() returns null once the list is empty.
    ~TransformButtonFlow() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() gives null for an index outside the list, which is how Qt notices the end when it
    // walks a layout.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of arrange(): the same wrapping but no item is moved, so the height matches what
    // setGeometry() will use at that width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // Asks for no more than the widest button needs; the height after wrapping comes from
    // heightForWidth().
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        // As narrow as the widest button; as tall as the wrapping needs.
        QSize size;
        for (QLayoutItem* item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Wraps the items, moves them if asked to, and returns the height used. With a gap of 6, a
    // width of 200 and 30 px high buttons 90, 90 and 60 wide, the first two start at x 0 and 96.
    // The third would run from 192 to 252, so it goes to x 0, y 36, and the result is 66.
    int arrange(const QRect& rect, bool place) const
    {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            // The first item of a line is never wrapped, so a button wider than the row leaves no
            // empty line above it. The gap after the last item does not count, and 1 is added
            // because QRect::right() is left + width - 1.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + m_gap;
                lineHeight = 0;
            }
            if (place)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
            // The tallest item sets the height of the line, and the next line starts below it.
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_gap;
};

QORButton* toolbarButton(QBoxLayout* row, QORButtonStyle style, const QString& title, int height)
{
    auto* button = new QORButton(style, title);
    button->setFixedHeight(height);
    button->setFont(QORType::callout());
    row->addWidget(button);
    return button;
}

} // namespace

// The document must outlive the page, which holds a reference. The page commands and the toolbar
// share openFile(), save() and saveAs(), so the checks sit in those methods and not in the
// buttons.
TextUtilitiesView::TextUtilitiesView(TextDocument& document, PageCommands& commands, QWidget* parent)
    : QWidget(parent)
    , m_document(document)
    , m_commands(PageCommands::Action{QStringLiteral("Open Text File\u2026"), [this] { openFile(); }},
                 PageCommands::Action{QStringLiteral("Save Text"), [this] { save(); }},
                 PageCommands::Action{QStringLiteral("Save Text As\u2026"), [this] { saveAs(); }}, commands)
{
    m_commands.follow(this);
    using Chooser = QORDialogs::FileChooser;
    // The three dialogs are held as functions. Their callers check that one is set, and without it
    // the action does nothing.
    m_panels.chooseFileToOpen = [](QWidget* parent) {
        return QORDialogs::chooseOne(parent, {.kind = Chooser::Kind::openFile,
                                              .title = QStringLiteral("Open Text File"),
                                              .nameFilters = {QStringLiteral("Text files (*.txt *.text *.md *.csv *.log)"),
                                                              QStringLiteral("All files (*)")},
                                              .place = Chooser::Place::documents});
    };
    m_panels.chooseSaveLocation = [](QWidget* parent, const QString& proposedName) {
        return QORDialogs::chooseOne(parent, {.kind = Chooser::Kind::save,
                                              .title = QStringLiteral("Save Text As"),
                                              .nameFilters = {QStringLiteral("Plain text (*.txt)")},
                                              .place = Chooser::Place::documents,
                                              .suggestedName = proposedName,
                                              .defaultSuffix = QStringLiteral("txt")});
    };
    m_panels.confirmClear = [](QWidget* parent) {
        return QORDialogs::confirm(
            parent, {.title = QStringLiteral("Clear all text?"),
                     .message = QStringLiteral("This empties the editor. Undo can bring it back until you close the tool."),
                     .action = QStringLiteral("Clear"),
                     .windowTitle = QStringLiteral("Corvane")});
    };
    build();
    // Connected after build(), as the slots touch widgets made there. The direct calls that follow
    // cover a document that already had a text, or the outcome of an open, before this page
    // existed.
    connect(&m_document, &TextDocument::changed, this, &TextUtilitiesView::refresh);
    connect(&m_document, &TextDocument::openingChanged, this, &TextUtilitiesView::showOpenOutcome);
    connect(&m_document, &TextDocument::savingChanged, this, &TextUtilitiesView::showSaveOutcome);
    refresh();
    showOpenOutcome();
    // Asked only while a save is running: otherwise the outcome of an earlier save could replace
    // or clear the open message just shown.
    if (m_document.isSaving())
        showSaveOutcome();
}

TextUtilitiesView::~TextUtilitiesView() = default;

// Lists the transforms in button order. Titles and group names also steer buildCatalogue(): a
// title starting with "Sort " gets the changing tooltip, and the group "Lines" gets the checkbox,
// so renaming one of them needs a change there too.
QList<TextUtilitiesView::Group> TextUtilitiesView::catalogue(bool dropBlankLinesNow,
                                                             std::function<bool()> dropBlankLines)
{
    using namespace TextTransforms;
    const auto op = [](const QString& title, const QString& help, TextDocument::Transform transform) {
        return Op{QUuid::createUuid(), title, help, std::move(transform)};
    };
    // The flag settles just the tooltip. The sort transforms call dropBlankLines() when they run,
    // so they follow the checkbox without being rebuilt.
    const QString sortHelp = dropBlankLinesNow ? sortDropHelp : sortKeepHelp;
    return {
        {QStringLiteral("Case"),
         {op(QStringLiteral("UPPERCASE"), QStringLiteral("Everything to capitals."), uppercase),
          op(QStringLiteral("lowercase"), QStringLiteral("Everything to lower case."), lowercase),
          op(QStringLiteral("Title Case"),
             QStringLiteral("Capitalises each word and lowercases the rest. Right for TEXT THAT IS SHOUTING; it "
                            "flattens \u201ciPhone\u201d to \u201cIphone\u201d."),
             titleCase),
          op(QStringLiteral("Capitalise Words"),
             QStringLiteral("Capitalises only words that are entirely lower-case, so anything you have already cased "
                            "\u2014 iPhone, McDonald, NASA \u2014 is left alone."),
             capitaliseWords),
          op(QStringLiteral("Sentence case"),
             QStringLiteral("Capitalises each sentence and lowercases the rest. Correct English, but it flattens names "
                            "and acronyms \u2014 \u201cNASA\u201d becomes \u201cNasa\u201d."),
             sentenceCase),
          op(QStringLiteral("Capitalise Sentences"),
             QStringLiteral("Only adds capitals at the start of sentences and changes nothing else, so names, acronyms "
                            "and product names survive."),
             capitaliseSentences),
          op(QStringLiteral("camelCase"), {}, camelCase), op(QStringLiteral("PascalCase"), {}, pascalCase),
          op(QStringLiteral("snake_case"), {}, snakeCase), op(QStringLiteral("kebab-case"), {}, kebabCase)}},
        {QStringLiteral("Cleanup"),
         {op(QStringLiteral("Trim Each Line"), {}, trimEachLine),
          op(QStringLiteral("Remove Blank Lines"), {}, removeBlankLines),
          op(QStringLiteral("Remove Duplicate Lines"), {}, removeDuplicateLines)}},
        {QStringLiteral("Lines"),
         {op(QStringLiteral("Sort A\u2192Z"), sortHelp,
             [dropBlankLines](const QString& t) { return sortLines(t, false, dropBlankLines()); }),
          op(QStringLiteral("Sort Z\u2192A"), sortHelp,
             [dropBlankLines](const QString& t) { return sortLines(t, true, dropBlankLines()); }),
          op(QStringLiteral("Reverse"), {}, reverseLines)}},
        {QStringLiteral("Encoding"), {op(QStringLiteral("Normalize Line Endings"), {}, normalizeLineEndings)}},
    };
}

QString TextUtilitiesView::selectionNote(const QString& text, TextSelection selection)
{
    if (selection.length < 1)
        return QStringLiteral("Transforms apply to everything");
    // The count is taken over the range from coveredLineRange(), not over the bare selection.
    const TextSelection range = TextDocument::coveredLineRange(text, selection);
    QString part = text.mid(range.location, range.length);
    // A final line feed ends the last line and does not start another: "a\nb\n" becomes "a\nb",
    // which has one line feed left and so counts as 2 lines. A lone "a" gives 1 and the singular.
    if (part.endsWith(u'\n') && !part.endsWith(QLatin1String("\r\n")))
        part.chop(1);
    const qsizetype lines = part.count(u'\n') - part.count(QLatin1String("\r\n")) + 1;
    return QStringLiteral("Transforms apply to %1 selected line%2").arg(lines).arg(lines == 1 ? QString() : QStringLiteral("s"));
}

// Asks the settings at each call, so the page has no copy that could differ. Without a stored
// value blank lines are dropped.
bool TextUtilitiesView::sortDropsBlankLines() const
{
    return os::UserDefaults::standard().boolValue(QString::fromLatin1(sortDropsBlankLinesKey)).value_or(true);
}

void TextUtilitiesView::setSortDropsBlankLines(bool drop)
{
    // Written in the background: a click never waits on the settings file.
    os::UserDefaults::standard().setSoon(QString::fromLatin1(sortDropsBlankLinesKey), drop, this, [this](bool written) {
        if (!written)
            showMessage(QStringLiteral("Couldn't remember the \u201cDrop blank lines\u201d choice: the settings file "
                                       "can't be written."));
    });
    // Keeps the checkbox in step when the call did not come from it. setChecked() then emits
    // toggled, which enters this method once more with the same value, and this test ends it
    // there.
    if (m_dropBlank->isChecked() != drop)
        m_dropBlank->setChecked(drop);
    refreshSortHelp();
}

void TextUtilitiesView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(new QORPageHeader(
        QStringLiteral("Text Transform"),
        QStringLiteral("Paste or open text, then transform, clean up or analyse it. Select lines to change just "
                       "those. Every operation is one Undo away."),
        QStringLiteral("textformat")));

    // Toolbar.
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    auto* open = toolbarButton(toolbar, QORButtonStyle::secondary, QStringLiteral("Open\u2026"), 32);
    connect(open, &QPushButton::clicked, this, &TextUtilitiesView::openFile);
    auto* save = toolbarButton(toolbar, QORButtonStyle::primary, QStringLiteral("Save"), 36);
    connect(save, &QPushButton::clicked, this, &TextUtilitiesView::save);
    auto* saveAs = toolbarButton(toolbar, QORButtonStyle::secondary, QStringLiteral("Save As\u2026"), 32);
    connect(saveAs, &QPushButton::clicked, this, &TextUtilitiesView::saveAs);
    auto* copyAll = toolbarButton(toolbar, QORButtonStyle::secondary, QStringLiteral("Copy All"), 32);
    connect(copyAll, &QPushButton::clicked, this, &TextUtilitiesView::copyAll);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(16);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QORTheme::border().color().name()));
    toolbar->addWidget(divider);
    // Undo and Redo go to the document and not to the text view's own history; refresh() enables
    // them from the document's two stacks.
    m_undo = toolbarButton(toolbar, QORButtonStyle::tertiary, QStringLiteral("Undo"), 32);
    connect(m_undo, &QPushButton::clicked, &m_document, &TextDocument::undo);
    m_redo = toolbarButton(toolbar, QORButtonStyle::tertiary, QStringLiteral("Redo"), 32);
    connect(m_redo, &QPushButton::clicked, &m_document, &TextDocument::redo);
    auto* clear = toolbarButton(toolbar, QORButtonStyle::secondary, QStringLiteral("Clear"), 32);
    connect(clear, &QPushButton::clicked, this, &TextUtilitiesView::requestClear);
    toolbar->addStretch(1);
    // refresh() turns these off when there is no text. Clear is also remembered by itself because
    // it has to be off while a file opens.
    m_textButtons = {save, saveAs, copyAll, clear};
    m_clear = clear;
    column->addLayout(toolbar);

    // These shortcuts work while the focus is on the page or on something inside it. A disabled
    // button does not stop them, so they test for an empty text or a running open themselves.
    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* s = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    // The local button named copyAll hides the method of that name, hence the explicit this.
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] {
        if (!m_document.text().isEmpty())
            this->copyAll();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] {
        if (!m_document.isOpening())
            m_document.undo();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] {
        if (!m_document.isOpening())
            m_document.redo();
    });

    m_message = new QORLabel(QString(), QORType::caption(), QORTheme::dangerTint());
    m_message->setObjectName(QStringLiteral("textMessage"));
    m_message->setWrapping(true);
    m_message->hide();
    column->addWidget(m_message);

    column->addWidget(buildCatalogue());

    // Editor.
    m_editorPanel = new TextPanel(0.18);
    m_editorPanel->setOutlined(true);
    m_editorPanel->body()->setContentsMargins(8, 8, 8, 8);
    // Small enough that the whole catalogue, the editor and the counts fit the
    // smallest window; the editor takes every pixel beyond.
    m_editorPanel->setMinimumHeight(120);
    // Edits made in the view reach the document through the setters at once. Changes made by the
    // document, such as an undo or a transform, come back when refresh() calls sync(), which reads
    // the getters.
    m_editor = new SelectableTextEditor(
        QORBinding<QString>{[this] { return m_document.text(); }, [this](const QString& t) { m_document.setText(t); }},
        QORBinding<TextSelection>{[this] { return m_document.selection(); },
                                  [this](const TextSelection& s) { m_document.setSelection(s); }});
    m_editor->setObjectName(QStringLiteral("textEditor"));
    TextPanels::makeTransparent(m_editor);
    m_editorPanel->body()->addWidget(m_editor);
    m_editorPanel->setAcceptDrops(true);
    m_editor->setAcceptDrops(true);
    // Drags over the text arrive at the viewport and not at the editor itself, so it is watched
    // along with the panel around it; eventFilter() treats the two alike.
    m_editor->viewport()->installEventFilter(this);
    m_editorPanel->installEventFilter(this);
    column->addWidget(m_editorPanel, 1);

    // Counts.
    auto* counts = new QHBoxLayout;
    counts->setSpacing(18);
    QFont numberFont = QORType::metric(QORType::captionSize, QFont::DemiBold);
    // The order here has to match the values in showCounts(), which fills the labels by position.
    for (const QString& label : {QStringLiteral("Characters"), QStringLiteral("Words"), QStringLiteral("Lines"),
                                 QStringLiteral("Bytes")}) {
        auto* chip = new QHBoxLayout;
        chip->setSpacing(4);
        auto* value = new QORLabel(QStringLiteral("0"), numberFont, QORTheme::textPrimary());
        value->setObjectName(QStringLiteral("count") + label);
        chip->addWidget(value);
        chip->addWidget(new QORLabel(label, QORType::caption(), QORTheme::textSecondary()));
        counts->addLayout(chip);
        m_countValues << value;
    }
    m_note = new QORLabel(QString(), QORType::caption(), QORTheme::textSecondary());
    m_note->setObjectName(QStringLiteral("selectionNote"));
    counts->addWidget(m_note);
    counts->addStretch(1);
    m_name = new QORLabel(QString(), QORType::caption(), QORTheme::textPrimary());
    m_name->setObjectName(QStringLiteral("documentName"));
    m_name->setTextColor(QORTheme::textPrimary(), 0.85);
    counts->addWidget(m_name);
    column->addLayout(counts);

    QORPage::fill(this, content, 780, 574);
}

// Makes one row per group and collects the buttons that refresh() and refreshSortHelp() need
// later. It also creates the checkbox that setSortDropsBlankLines() uses, so that method needs
// this one to have run.
QWidget* TextUtilitiesView::buildCatalogue()
{
    auto* card = new UtilityControlsCard;
    card->setObjectName(QStringLiteral("transformCatalogue"));
    const QList<Group> groups = catalogue(sortDropsBlankLines(), [this] { return sortDropsBlankLines(); });
    for (const Group& group : groups) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->setAlignment(Qt::AlignTop);
        auto* name = new QORLabel(group.name, QORType::textStyle(QORTextStyle::caption, QFont::DemiBold),
                                  QORTheme::textSecondary());
        name->setFixedWidth(70);
        // Level with the first line of buttons when the row wraps.
        name->setFixedHeight(30);
        row->addWidget(name, 0, Qt::AlignTop);

        auto* strip = new QWidget;
        strip->setObjectName(QStringLiteral("transformRow"));
        auto* buttons = new TransformButtonFlow(strip, 6);
        for (const Op& op : group.ops) {
            auto* button = new QORButton(QORButtonStyle::secondary, op.title);
            button->setFont(QORType::callout());
            button->setFixedHeight(30);
            if (!op.help.isEmpty())
                button->setToolTip(op.help);
            // A copy for the button's lambda to keep, because the list of groups is gone when this
            // method returns.
            const TextDocument::Transform transform = op.transform;
            connect(button, &QPushButton::clicked, this, [this, transform] { m_document.apply(transform); });
            buttons->addWidget(button);
            m_transformButtons << button;
            if (op.title.startsWith(QStringLiteral("Sort ")))
                m_sortButtons << button;
        }
        // The strip takes the spare width of its row, and its height follows from that width: the
        // narrower the page, the more lines of buttons.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        strip->setSizePolicy(policy);
        row->addWidget(strip, 1);

        if (group.name == QStringLiteral("Lines")) {
            m_dropBlank = new QCheckBox(QStringLiteral("Drop blank lines"));
            m_dropBlank->setFont(QORType::caption());
            m_dropBlank->setToolTip(QStringLiteral(
                "On: blank lines are removed when sorting. Off: they are kept, and collect at the top."));
            // Set before the signal is connected, so showing the stored choice does not write it
            // back to the settings.
            m_dropBlank->setChecked(sortDropsBlankLines());
            connect(m_dropBlank, &QCheckBox::toggled, this, &TextUtilitiesView::setSortDropsBlankLines);
            m_dropBlank->setFixedHeight(30);
            row->addWidget(m_dropBlank, 0, Qt::AlignTop);
        }
        card->body()->addLayout(row);
    }
    return card;
}

// A tooltip is a fixed string, unlike the sort itself, which asks for the setting when it runs, so
// it has to be replaced after each change.
void TextUtilitiesView::refreshSortHelp()
{
    const QString help = sortDropsBlankLines() ? sortDropHelp : sortKeepHelp;
    for (QORButton* button : m_sortButtons)
        button->setToolTip(help);
}

// Brings the document's state to the controls, at construction and on the document's changed
// signal. It reads everything again instead of tracking what changed, so a call too many does no
// harm.
void TextUtilitiesView::refresh()
{
    m_editor->sync();
    // While a file opens its text is about to replace the editor's: nothing
    // may change the text meanwhile, or the change would be lost.
    const bool opening = m_document.isOpening();
    // The pointer has to be of the editor's own class: that class hides
    // QPlainTextEdit::setReadOnly(), which is not virtual, with one that respects a long text
    // still being filled in.
    m_editor->setReadOnly(opening);
    const bool hasText = !m_document.text().isEmpty();
    for (QORButton* button : m_transformButtons)
        button->setEnabled(hasText && !opening);
    // Save, Save As and Copy All stay usable during an open, as they leave the text alone; Clear
    // is held back.
    for (QORButton* button : m_textButtons)
        button->setEnabled(hasText && !(opening && button == m_clear));
    m_undo->setEnabled(!opening && !m_document.undoStack().isEmpty());
    m_redo->setEnabled(!opening && !m_document.redoStack().isEmpty());

    refreshCounts();
    const TextSelection selection = m_document.selection();
    m_note->setText(selectionNote(m_document.text(), selection));
    m_note->setTextColor(selection.length > 0 ? QORTheme::accent() : QORTheme::textSecondary());
    m_name->setText(m_document.displayName() + (m_document.isDirty() ? QStringLiteral(" \u2022 edited") : QString()));
}

// Counts a short text at once and one of workerCountLength or more UTF-16 units on a worker, with
// at most one such count under way. Ten edits during a count therefore lead to one more count, of
// the latest text, and not to ten.
void TextUtilitiesView::refreshCounts()
{
    // The counts walk the whole text: only when it changed.
    if (m_countedOnce && m_countedText == m_document.text())
        return;
    if (m_counting)
        return; // the count under way starts the next one when it ends
    // Makes the very first count run for an empty text too, which would otherwise equal the
    // m_countedText the page starts with.
    m_countedOnce = true;
    // Remembered before counting, so that the call made at the end can tell whether the text has
    // moved on and stops if it has not.
    m_countedText = m_document.text();
    if (m_countedText.size() < workerCountLength) {
        showCounts(TextCounts(m_countedText));
        return;
    }
    m_counting = true;
    // The old numbers no longer belong to the text, so an ellipsis takes their place until the
    // worker is done.
    for (QORLabel* value : m_countValues)
        value->setText(QStringLiteral("\u2026"));
    os::whenFinished(this, QtConcurrent::run([text = m_countedText] { return TextCounts(text); }),
                     [this](const TextCounts& counts) {
                         // Cleared before refreshCounts() is called below, which would otherwise
                         // return at once and leave later edits uncounted.
                         m_counting = false;
                         showCounts(counts);
                         refreshCounts(); // the text may have changed meanwhile
                     });
}

void TextUtilitiesView::showCounts(const TextCounts& counts)
{
    const qint64 values[] = {counts.characters, counts.words, counts.lines, counts.bytes};
    for (int k = 0; k < 4; ++k)
        m_countValues[k]->setText(QString::number(values[k]));
}

// One label serves opening, saving and the settings, so a new message replaces the one before. An
// empty message hides the label and frees its row.
void TextUtilitiesView::showMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

// An error takes precedence over a notice. With neither, the empty text hides the label.
void TextUtilitiesView::showOpenOutcome()
{
    showMessage(m_document.openError().isEmpty() ? m_document.openNotice() : m_document.openError());
}

// Shared by the file dialog and by drops. It does not wait for the text: the document's signals
// later lead to refresh() and showOpenOutcome().
void TextUtilitiesView::loadFile(const QString& path)
{
    // Read on a worker by the document, which outlives this page.
    showMessage({});
    m_document.openFile(path);
}

void TextUtilitiesView::openFile()
{
    if (!m_panels.chooseFileToOpen)
        return;
    // No path and an empty path both count as a cancelled dialog.
    const std::optional<QString> path = m_panels.chooseFileToOpen(this);
    if (path && !path->isEmpty())
        loadFile(*path);
}

// A text without a file goes through the Save As dialog; one with a file is written there without
// a question from this page.
void TextUtilitiesView::save()
{
    if (!m_document.filePath()) {
        saveAs();
        return;
    }
    m_document.saveFile(*m_document.filePath());
}

// Returns before the dialog opens if a save is still running. The dialog proposes the document's
// display name, and success or failure is told later by showSaveOutcome().
void TextUtilitiesView::saveAs()
{
    if (!m_panels.chooseSaveLocation || m_document.isSaving())
        return;
    const std::optional<QString> path = m_panels.chooseSaveLocation(this, m_document.displayName());
    if (!path || path->isEmpty())
        return;
    m_document.saveFile(*path);
}

// Tests for a running save first, then a failed one, then a finished one. For the path
// /tmp/notes.txt the messages name just notes.txt. With no save so far the path is empty and no
// branch applies, so a message about an open stays in place.
void TextUtilitiesView::showSaveOutcome()
{
    const QString name = QFileInfo(m_document.savePath()).fileName();
    if (m_document.isSaving())
        showMessage(QStringLiteral("Saving \u201c%1\u201d\u2026").arg(name));
    else if (!m_document.saveError().isEmpty())
        // The write goes through a temporary file: whatever had the name is untouched.
        showMessage(QStringLiteral("Couldn't save \u201c%1\u201d: %2 Nothing on the drive was changed.")
                        .arg(name, m_document.saveError()));
    else if (!m_document.savePath().isEmpty())
        showMessage({});
}

void TextUtilitiesView::copyAll()
{
    os::Pasteboard::general().setString(m_document.text());
}

// Repeats the conditions of the Clear button, then clears only after a confirmed answer.
void TextUtilitiesView::requestClear()
{
    if (m_document.text().isEmpty() || m_document.isOpening())
        return;
    if (m_panels.confirmClear && m_panels.confirmClear(this))
        m_document.clear();
}

// Tells the event filter whether to accept the drop. Only the first URL counts: of three dropped
// files the second and third are ignored.
bool TextUtilitiesView::handleDrop(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    const QUrl first = urls.first();
    if (first.isLocalFile()) {
        // After the drop returns, like the deferred hand-over of a dropped item.
        QPointer<TextUtilitiesView> self(this);
        // Copied as a string, because the list of URLs comes from the drop event, which is over
        // when the timer fires.
        const QString path = first.toLocalFile();
        QTimer::singleShot(0, this, [self, path] {
            if (self)
                self->loadFile(path);
        });
    }
    return true;
}

// Takes over drags that carry URLs, so that a dropped file is opened and its address is not
// inserted as text. Other drags go on to the watched widget, which leaves dragged text to the
// editor.
bool TextUtilitiesView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_editor && (watched == m_editor->viewport() || watched == m_editorPanel)) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Enter and move events both derive from QDropEvent, so one cast serves the two cases.
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                m_editorPanel->setHighlighted(true);
                return true;
            }
            break;
        }
        case QEvent::DragLeave:
            // Not consumed, so the watched widget also learns that the drag has left.
            m_editorPanel->setHighlighted(false);
            break;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // A drop ends the drag without a leave event, so the highlight has to be taken off
            // here as well.
            m_editorPanel->setHighlighted(false);
            if (drop->mimeData()->hasUrls()) {
                if (handleDrop(drop->mimeData()->urls()))
                    drop->acceptProposedAction();
                // Consumed even if handleDrop() declined, which keeps the URLs out of the text.
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Looks for a visible title among the buttons at any depth of the page, the transforms included.
// The first match wins, and an unknown title gives null.
QORButton* TextUtilitiesView::button(const QString& title) const
{
    for (QORButton* button : findChildren<QORButton*>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Reads the labels back as they are shown: characters, words, lines and bytes with a space between
// them. While a worker counts, it returns four ellipses instead of numbers.
QString TextUtilitiesView::countsText() const
{
    QStringList parts;
    for (QORLabel* value : m_countValues)
        parts << value->text();
    return parts.join(u' ');
}
