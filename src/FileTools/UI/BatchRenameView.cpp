/*
 * Shows a page that lists files, edits renaming rules and previews each new name before a rename
 * is started. The document holds the state: an edit copies its options, changes one part and hands
 * them back, and the document's signals then run the refresh methods, which write the stored state
 * into the widgets. The constructor must therefore build the widgets before it connects signals or
 * refreshes, because the refresh methods dereference them. PreviewModel keeps the rows for the
 * list, and PreviewDelegate draws them and reports clicks on a row's remove icon. File choosing
 * and the clear confirmation go through hooks in m_panels.
 */
#include "FileTools/UI/BatchRenameView.h"

#include "App/PageCommands.h"
#include "FileTools/BatchRenameDocument.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORProgressRow.h"
#include "SharedUI/QORDropZone.h"
#include "SharedUI/QORResultSummary.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/ViewCompatibility.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QRegularExpression>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace BatchRenameViews {

// Starting above Qt::UserRole keeps these clear of Qt's own roles. The delegate reads a row only
// through roles, and pathRole is what identifies the row when it is removed.
enum Roles { newNameRole = Qt::UserRole + 1, readyRole, badgeRole, badgeColorRole, pathRole };

// Only the invalid case leaves the switch, and only its text carries status.reason. With no
// default label, a compiler that checks enum switches can point out a newly added kind; until it
// gets its own case, such a kind would read as invalid.
QString badgeText(const RenameRowStatus& status)
{
    switch (status.kind) {
    case RenameRowStatus::Kind::ok:
        return QStringLiteral("Rename");
    case RenameRowStatus::Kind::unchanged:
        return QStringLiteral("No change");
    case RenameRowStatus::Kind::collision:
        return QStringLiteral("Conflict");
    case RenameRowStatus::Kind::taken:
        return QStringLiteral("Skip · name taken");
    case RenameRowStatus::Kind::invalid:
        break;
    }
    return QStringLiteral("Invalid · ") + status.reason;
}

// Has to be kept in step with badgeText. Collision and taken share the warning color, because in
// both cases another name is in the way, while invalid falls through to the danger color.
QColor badgeColor(const RenameRowStatus& status)
{
    switch (status.kind) {
    case RenameRowStatus::Kind::ok:
        return QORTheme::accent().color();
    case RenameRowStatus::Kind::unchanged:
        return QORTheme::textSecondary().color();
    case RenameRowStatus::Kind::collision:
    case RenameRowStatus::Kind::taken:
        return QORTheme::warningTint().color();
    case RenameRowStatus::Kind::invalid:
        break;
    }
    return QORTheme::dangerTint().color();
}

// A flat, read-only list model over its own copy of the preview. Rows change only through setRows,
// which replaces the whole list.
class PreviewModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The row count alone decides between a repaint and a reset. Going from 3 rows to 3 emits
    // dataChanged for rows 0 to 2, even if the files differ; going from 3 to 2 resets the model.
    // The new rows are stored before the signal, since views read data() in response to it.
    void setRows(QList<RenamePreviewRow> rows)
    {
        if (rows.size() == m_rows.size()) {
            // Same list, new names: repaint in place and keep the scroll position.
            m_rows = std::move(rows);
            // With an empty list the last index would be row -1, so nothing is emitted when an
            // empty list replaces an empty one.
            if (!m_rows.isEmpty())
                Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
            return;
        }
        // The swap must sit between these two calls: views drop their indexes and cached layout
        // here and must not see a changed row count without notice.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const QList<RenamePreviewRow>& rows() const { return m_rows; }

    // In a flat list a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // An index that outlived a shorter list gets an empty value here, instead of reaching at()
        // with a row that is out of range.
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const RenamePreviewRow& row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return row.originalName;
        // Speaks what the row draws, for example "a.txt → b.txt, Rename". The three-argument arg()
        // fills all places in one pass, so a file name that itself contains "%2" is left as it is.
        case Qt::AccessibleTextRole:
            return QStringLiteral("%1 → %2, %3").arg(row.originalName, row.newName, badgeText(row.status));
        case newNameRole:
            return row.newName;
        case readyRole:
            return row.status.kind == RenameRowStatus::Kind::ok;
        case badgeRole:
            return badgeText(row.status);
        case badgeColorRole:
            return badgeColor(row.status);
        case pathRole:
            return row.path;
        default:
            return {};
        }
    }

private:
    QList<RenamePreviewRow> m_rows;
};

// Draws each row by hand. The remove icon is only painted, not a real button, so painting, clicks
// and tooltips must all take its place from removeRect.
class PreviewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // May be left empty; a click on the icon is then consumed without effect.
    std::function<void(const QString& path)> onRemove;

    // Ignores the row, so each row gets the same height, which the list's uniform item sizes rely
    // on. A font 16 px high gives rows of 24 px.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(300, QFontMetrics(QORTheme::monoCallout()).height() + 8);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view uses the same painter for other rows, so the pen, brush, font and render hint
        // changed below have to be restored at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QORTheme::shade(0.08).color());
        painter->drawRoundedRect(QRectF(option.rect).adjusted(0, 0, 0, 0), 6, 6);

        const QRect content = option.rect.adjusted(6, 3, -6, -3);
        // The pixmaps are made for the device's pixel ratio so the icons stay sharp on scaled
        // displays.
        const qreal dpr = painter->device()->devicePixelRatioF();
        // Trailing: remove button, then the 130 px badge.
        const QRect remove = removeRect(option.rect);
        painter->drawPixmap(remove, QORSymbol::pixmap(QStringLiteral("xmark.circle.fill"), 14,
                                                      QORTheme::textSecondary().color(), dpr));
        QFont badgeFont = QORType::system(QORType::captionSize - 1, QFont::Medium);
        // Columns are laid out from the right edge inwards. In a row 600 px wide starting at 0,
        // right() is 599, so the icon starts at 579 and the badge at 579 - 10 - 130 = 439.
        const QRect badge(remove.left() - 10 - 130, content.top(), 130, content.height());
        painter->setFont(badgeFont);
        painter->setPen(index.data(badgeColorRole).value<QColor>());
        // The elide width must match the badge width, or a long reason for an invalid name would
        // be cut off without an ellipsis.
        painter->drawText(badge, Qt::AlignVCenter | Qt::AlignRight,
                          QFontMetrics(badgeFont).elidedText(index.data(badgeRole).toString(), Qt::ElideRight, 130));

        // The two names share what is left, with the arrow between them.
        const int namesWidth = std::max(0, badge.left() - 10 - content.left());
        // The 30 px taken off are the arrow and a gap on each side of it. With the badge at 439
        // and content from 6, 423 px are left for the names, and (423 - 30) / 2 gives 196 px to
        // each. The lower bound of 0 keeps a very narrow row from producing negative widths.
        const int nameWidth = std::max(0, (namesWidth - 10 - 10 - 10) / 2);
        const QFont mono = QORTheme::monoCallout();
        const QFontMetrics metrics(mono);
        painter->setFont(mono);
        const QRect original(content.left(), content.top(), nameWidth, content.height());
        painter->setPen(QORTheme::textPrimary().color());
        // Eliding in the middle keeps both the start of a long name and its extension readable.
        painter->drawText(original, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(index.data().toString(), Qt::ElideMiddle, nameWidth));
        const QRect arrow(original.right() + 10, content.center().y() - 5, 10, 10);
        painter->drawPixmap(arrow, QORSymbol::pixmap(QStringLiteral("arrow.right"), 10,
                                                     QORTheme::textSecondary().color(), dpr));
        const QRect renamed(arrow.right() + 10, content.top(), nameWidth, content.height());
        // A new name that will not be applied, such as an unchanged or conflicting one, is drawn
        // in the secondary color.
        painter->setPen(index.data(readyRole).toBool() ? QORTheme::textPrimary().color()
                                                       : QORTheme::textSecondary().color());
        painter->drawText(renamed, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(index.data(newNameRole).toString(), Qt::ElideMiddle, nameWidth));
        painter->restore();
    }

    // Reacts only to a mouse release over the remove icon. Returning false tells the view that the
    // delegate did not use the event.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Growing the 14 px icon by 4 px on each side gives a target of 22 px. helpEvent uses the
        // same margin, so the tooltip appears exactly where a click works.
        if (!removeRect(option.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint()))
            return false;
        // The path is copied now because the index may no longer be valid when the queued call
        // runs. Passing this as the context drops the call if the delegate is destroyed first.
        const QString path = index.data(pathRole).toString();
        // The list changes under the view: do it after this event.
        if (onRemove)
            QMetaObject::invokeMethod(this, [this, path] { onRemove(path); }, Qt::QueuedConnection);
        return true;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (removeRect(option.rect).adjusted(-4, -4, 4, 4).contains(event->pos())) {
            view->setToolTip(QStringLiteral("Remove from list"));
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        // The text is set on the whole view, so it has to be cleared over the rest of a row, or
        // the remove hint would also show there.
        view->setToolTip({});
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    // The one place that fixes where the icon sits: 6 px in from the right edge and centered
    // vertically. A row with right() 599 and its center at y 12 gives a 14 px square at (579, 5).
    static QRect removeRect(const QRect& row) { return QRect(row.right() - 6 - 14, row.center().y() - 7, 14, 14); }
};

} // namespace BatchRenameViews

using namespace BatchRenameViews;

namespace {
// The parent may be null when the label goes straight into a layout, since the widget that owns
// the layout then becomes its parent.
QORLabel* renameCaption(const QString& text, QWidget* parent = nullptr)
{
    return new QORLabel(text, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary(), parent);
}

// The placeholder doubles as the accessible name, because most of these fields have no label
// beside them. The result has no parent until a layout takes it in.
QLineEdit* field(const QString& placeholder, int width)
{
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setFixedSize(width, 32);
    edit->setClearButtonEnabled(false);
    return edit;
}

// The new layout is already added to the row, which owns it, so the caller only fills it and must
// not add it again.
QVBoxLayout* columnLayout(QHBoxLayout* row)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    row->addLayout(column);
    return column;
}

// Like columnLayout, this returns a layout that already belongs to the one passed in.
QHBoxLayout* fieldRow(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->setAlignment(Qt::AlignLeft);
    column->addLayout(row);
    return row;
}

QLabel* arrow()
{
    auto* label = new QLabel;
    label->setPixmap(QORSymbol::pixmap(QStringLiteral("arrow.right"), 10, QORTheme::textSecondary().color(),
                                       label->devicePixelRatioF()));
    return label;
}

// setText moves the cursor to the end and clears the undo history. While someone types, the same
// text comes back from the document through refreshRules, and skipping equal text leaves the
// cursor where it was.
void setTextKeepingCursor(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// Whole numbers as the user's locale writes them; nothing for other input.
std::optional<qint64> parseNumber(const QString& text)
{
    bool ok = false;
    // Surrounding spaces are dropped, and group separators of the locale are accepted, so "1,000"
    // reads as 1000 in US English. Input too large for 64 bits also leaves ok false and therefore
    // gives no value.
    const qint64 value = QLocale().toLongLong(text.trimmed(), &ok);
    if (ok)
        return value;
    return std::nullopt;
}
} // namespace

BatchRenameView::BatchRenameView(std::shared_ptr<BatchRenameDocument> document, QWidget* parent)
    : QWidget(parent), m_document(std::move(document))
{
    m_panels.chooseFiles = [](QWidget* parent) {
        return QORDialogs::choose(parent, {.kind = QORDialogs::FileChooser::Kind::openFilesAndFolders,
                                           .title = QStringLiteral("Add Files")});
    };
    m_panels.confirm = &QORDialogs::confirmAction;
    // The action holds a QPointer rather than a plain pointer, so invoking it after the view is
    // gone does nothing.
    m_commands = std::make_unique<PageCommandsModifier>(
        PageCommands::Action{QStringLiteral("Add Files…"),
                             [view = QPointer<BatchRenameView>(this)] {
                                 if (view)
                                     view->chooseFiles();
                             }},
        std::nullopt, std::nullopt);
    m_commands->follow(this);
    build();

    // With this as the receiver or context, Qt removes the connections when the view is destroyed.
    // That matters because the document is shared and may outlive the view.
    BatchRenameDocument* doc = m_document.get();
    // The document makes the preview (on a worker for a long list) and says when it changed.
    connect(doc, &BatchRenameDocument::previewChanged, this, &BatchRenameView::refreshRows);
    connect(doc, &BatchRenameDocument::urlsChanged, this, &BatchRenameView::refreshFileCount);
    // This goes through refreshRows, not just the file count, because the Rename button also
    // depends on whether files are still being added.
    connect(doc, &BatchRenameDocument::addingChanged, this, &BatchRenameView::refreshRows);
    connect(doc, &BatchRenameDocument::optionsChanged, this, &BatchRenameView::refreshRules);
    // Both parts are needed: the progress row appears or disappears, and the Rename button is
    // disabled or enabled again.
    connect(doc, &BatchRenameDocument::applyingChanged, this, [this] {
        refreshProgress();
        refreshRows();
    });
    connect(doc, &BatchRenameDocument::progressChanged, this, &BatchRenameView::refreshProgress);
    connect(doc, &BatchRenameDocument::reportChanged, this, &BatchRenameView::refreshReport);
    // Signals only tell of later changes, and the document may already hold files, rules or a
    // report, so its present state is read once here.
    refreshRules();
    refreshRows();
    refreshProgress();
    refreshReport();
}

// Defined here, where PageCommandsModifier is a complete type, as the deleter of the unique_ptr
// needs.
BatchRenameView::~BatchRenameView() = default;

void BatchRenameView::build()
{
    auto* content = new QWidget;
    // Kept as a member because refreshReport later appends the result summary to this column.
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    m_column->addWidget(new QORPageHeader(
        QStringLiteral("Batch Rename"),
        QStringLiteral("Drop files or a folder, choose rules, and check the preview — nothing is renamed until you "
                       "press Rename."),
        QStringLiteral("textformat.abc")));
    m_column->addWidget(buildRules());
    // The stretch factor gives spare height to the preview, while rules and actions keep their
    // natural size.
    m_column->addWidget(buildPreview(), 1);
    m_column->addWidget(buildActions());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new QORPage(content, 680, 574));

    // Qt treats Return on the main keys and Enter on the keypad as different keys, hence two
    // shortcuts. Their context limits them to times when the focus is inside this page.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &BatchRenameView::rename);
    auto* enter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    enter->setContext(Qt::WidgetWithChildrenShortcut);
    connect(enter, &QShortcut::activated, this, &BatchRenameView::rename);
}

QWidget* BatchRenameView::buildRules()
{
    auto* rules = new QWidget;
    auto* row = new QHBoxLayout(rules);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // Starts from the stored options each time, so a change to one rule keeps the others. The
    // handlers below hold copies of this lambda, since they live on after buildRules returns.
    // Their inner lambdas may capture text by reference because change runs before edit returns.
    const auto edit = [this](const std::function<void(RenameOptions&)>& change) {
        RenameOptions options = m_document->options();
        change(options);
        m_document->setOptions(options);
    };

    // Trim, find and replace.
    QVBoxLayout* first = columnLayout(row);
    m_trim = new QCheckBox(QStringLiteral("Trim whitespace"));
    m_trim->setMinimumHeight(32);
    // toggled also fires when code calls setChecked, which is why refreshRules blocks the check
    // boxes. The text fields use textEdited, which only typing triggers, and so need no blocking.
    connect(m_trim, &QCheckBox::toggled, this, [edit](bool on) { edit([on](RenameOptions& o) { o.trimWhitespace = on; }); });
    first->addWidget(m_trim);
    QHBoxLayout* findRow = fieldRow(first);
    m_find = field(QStringLiteral("Find"), 120);
    connect(m_find, &QLineEdit::textEdited, this,
            [edit](const QString& text) { edit([&text](RenameOptions& o) { o.find = text; }); });
    findRow->addWidget(m_find);
    findRow->addWidget(arrow());
    m_replace = field(QStringLiteral("Replace"), 120);
    connect(m_replace, &QLineEdit::textEdited, this,
            [edit](const QString& text) { edit([&text](RenameOptions& o) { o.replace = text; }); });
    findRow->addWidget(m_replace);
    m_caseSensitive = new QCheckBox(QStringLiteral("Case-sensitive find"));
    m_caseSensitive->setFont(QORType::caption());
    m_caseSensitive->setMinimumHeight(32);
    connect(m_caseSensitive, &QCheckBox::toggled, this,
            [edit](bool on) { edit([on](RenameOptions& o) { o.findCaseSensitive = on; }); });
    first->addWidget(m_caseSensitive);

    // Case, prefix and suffix.
    QVBoxLayout* second = columnLayout(row);
    m_case = new QComboBox;
    m_case->setAccessibleName(QStringLiteral("Case"));
    m_case->setFixedSize(220, 32);
    // The order has to match os::allCases<CaseMode>(), because the chosen index is used directly
    // as a position in that list.
    m_case->addItems({QStringLiteral("No change"), QStringLiteral("UPPERCASE"), QStringLiteral("lowercase"),
                      QStringLiteral("Title Case")});
    connect(m_case, &QComboBox::activated, this, [edit](int index) {
        edit([index](RenameOptions& o) { o.caseMode = os::allCases<CaseMode>().at(size_t(std::max(0, index))); });
    });
    second->addWidget(m_case);
    QHBoxLayout* affixRow = fieldRow(second);
    m_prefix = field(QStringLiteral("Prefix"), 100);
    connect(m_prefix, &QLineEdit::textEdited, this,
            [edit](const QString& text) { edit([&text](RenameOptions& o) { o.prefix = text; }); });
    affixRow->addWidget(m_prefix);
    m_suffix = field(QStringLiteral("Suffix"), 100);
    connect(m_suffix, &QLineEdit::textEdited, this,
            [edit](const QString& text) { edit([&text](RenameOptions& o) { o.suffix = text; }); });
    affixRow->addWidget(m_suffix);

    // Sequential number.
    QVBoxLayout* third = columnLayout(row);
    m_numbering = new QCheckBox(QStringLiteral("Sequential number"));
    m_numbering->setMinimumHeight(32);
    connect(m_numbering, &QCheckBox::toggled, this, [edit](bool on) {
        // Switching off forgets the values; on again starts from the defaults.
        edit([on](RenameOptions& o) {
            o.numbering = on ? std::optional<NumberingOptions>(NumberingOptions{}) : std::nullopt;
        });
    });
    third->addWidget(m_numbering);
    m_numberingRows = new QWidget;
    auto* numberingColumn = new QVBoxLayout(m_numberingRows);
    numberingColumn->setContentsMargins(0, 0, 0, 0);
    numberingColumn->setSpacing(8);
    QHBoxLayout* counts = fieldRow(numberingColumn);
    counts->addWidget(renameCaption(QStringLiteral("Start")));
    m_start = field(QStringLiteral("Start"), 44);
    // Holds the sentence about the allowed range and stays hidden until a number outside it is
    // typed.
    m_numberLimit = renameCaption({});
    m_numberLimit->setWordWrap(true);
    m_numberLimit->hide();
    // A number out of range is not taken; the sentence says what is.
    const auto numberEdited = [this](const QString& text, qint64 low, qint64 high, const QString& limit,
                                     const std::function<void(NumberingOptions&, qint64)>& set) {
        const auto value = parseNumber(text);
        // Digits too many to read as a number are out of range as well.
        static const QRegularExpression digits(QStringLiteral("^[+-]?\\d[\\d,. \u00A0\u202F]*$"));
        // Text that is not number-like, such as an empty field or a lone "-", may be the start of
        // a valid entry, so neither the options nor the limit sentence change.
        if (!value && !digits.match(text.trimmed()).hasMatch())
            return;
        // A run of 20 nines does not fit 64 bits, so value is empty, yet it matches the digit
        // pattern and gets the limit sentence. A Pad of -1 parses but lies below 0 and is refused
        // the same way. The test for an empty value must come first, because the comparisons
        // dereference it.
        if (!value || *value < low || *value > high) {
            m_numberLimit->setText(limit);
            m_numberLimit->show();
            return;
        }
        m_numberLimit->hide();
        editNumbering([&](NumberingOptions& n) { set(n, *value); });
    };
    // Start limits are written with the locale's digits and separators, as the field itself is.
    // The finished sentences are captured by value, since the handlers outlive this function.
    const QLocale locale;
    const QString startLimit = QStringLiteral("Start can be from %1 to %2.")
                                   .arg(locale.toString(-NumberingOptions::maxStartMagnitude),
                                        locale.toString(NumberingOptions::maxStartMagnitude));
    connect(m_start, &QLineEdit::textEdited, this, [numberEdited, startLimit](const QString& text) {
        numberEdited(text, -NumberingOptions::maxStartMagnitude, NumberingOptions::maxStartMagnitude, startLimit,
                     [](NumberingOptions& n, qint64 v) { n.start = v; });
    });
    counts->addWidget(m_start);
    counts->addWidget(renameCaption(QStringLiteral("Pad")));
    m_pad = field(QStringLiteral("Pad"), 34);
    const QString padLimit = QStringLiteral("Pad can be from 0 to %1 digits.").arg(NumberingOptions::maxPadding);
    connect(m_pad, &QLineEdit::textEdited, this, [numberEdited, padLimit](const QString& text) {
        numberEdited(text, 0, NumberingOptions::maxPadding, padLimit,
                     [](NumberingOptions& n, qint64 v) { n.padding = v; });
    });
    counts->addWidget(m_pad);
    for (QLineEdit* number : {m_start, m_pad}) // rejected input goes back to the stored value
        connect(number, &QLineEdit::editingFinished, this, &BatchRenameView::refreshRules);
    QHBoxLayout* placement = fieldRow(numberingColumn);
    m_separator = field(QStringLiteral("Sep"), 40);
    connect(m_separator, &QLineEdit::textEdited, this,
            [this](const QString& text) { editNumbering([&text](NumberingOptions& n) { n.separator = text; }); });
    placement->addWidget(m_separator);
    m_position = new QComboBox;
    m_position->setAccessibleName(QStringLiteral("Position"));
    m_position->setFixedSize(110, 32);
    m_position->addItems({QStringLiteral("Prefix"), QStringLiteral("Suffix")});
    // Index 0 is prefix and anything else is suffix; refreshRules makes the reverse mapping, so
    // the two must change together.
    connect(m_position, &QComboBox::activated, this, [this](int index) {
        editNumbering([index](NumberingOptions& n) {
            n.position = index == 0 ? NumberPosition::prefix : NumberPosition::suffix;
        });
    });
    placement->addWidget(m_position);
    numberingColumn->addWidget(m_numberLimit);
    third->addWidget(m_numberingRows);
    row->addStretch(1);
    return rules;
}

// Changes one numbering value and keeps the rest. If numbering is off, it starts from the
// defaults, and storing the result turns numbering on.
void BatchRenameView::editNumbering(const std::function<void(NumberingOptions&)>& change)
{
    RenameOptions options = m_document->options();
    NumberingOptions numbering = options.numbering.value_or(NumberingOptions{});
    change(numbering);
    options.numbering = numbering;
    m_document->setOptions(options);
}

QWidget* BatchRenameView::buildPreview()
{
    auto* outline = new QORDropOutline;
    // Stored as a plain QWidget pointer; setDropTargeted casts it back to QORDropOutline, so this
    // must stay an object of that type.
    m_dropArea = outline;
    QORDropZone::takeFileDrops(
        outline, [this](bool targeted) { setDropTargeted(targeted); },
        [this](const QStringList& paths) { handleDrop(paths); });
    QORCard* card = outline->addCard();
    auto* header = new QHBoxLayout;
    header->addWidget(new QORLabel(QStringLiteral("Preview"), QORType::textStyle(QORTextStyle::headline),
                                   QORTheme::textPrimary(), card));
    header->addStretch(1);
    m_fileCount = renameCaption({}, card);
    header->addWidget(m_fileCount);
    card->body()->addLayout(header);

    m_previewStack = new QStackedWidget(card);
    m_previewStack->setMinimumHeight(180);
    auto* empty = ViewCompatibility::contentUnavailable(
        QStringLiteral("Drop files or a folder here"), QStringLiteral("tray.and.arrow.down"),
        QStringLiteral("Or use “Add Files…”. Dropped folders add the files inside them."));
    empty->setMinimumHeight(180);
    // The order of insertion matters: refreshRows shows page 0 for an empty list and page 1 for
    // rows, and isEmptyStateShown tests for page 0.
    m_previewStack->addWidget(empty);

    // The list takes ownership of neither its model nor its delegate, so both get the view as
    // their parent.
    m_model = new PreviewModel(this);
    auto* delegate = new PreviewDelegate(this);
    delegate->onRemove = [this](const QString& path) { m_document->remove(path); };
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("previewList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Lets the list measure one row and use that size for the others, which holds only while
    // sizeHint returns the same height for each row.
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(1); // 2 px between rows
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    qorStyleScrollBar(m_list->verticalScrollBar());
    m_previewStack->addWidget(m_list);
    card->body()->addWidget(m_previewStack, 1);
    return outline;
}

QWidget* BatchRenameView::buildActions()
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(12);
    auto* add = new QORButton(QORButtonStyle::secondary, QStringLiteral("Add Files…"));
    connect(add, &QPushButton::clicked, this, &BatchRenameView::chooseFiles);
    bar->addWidget(add);
    m_clear = new QORButton(QORButtonStyle::secondary, QStringLiteral("Clear"));
    connect(m_clear, &QPushButton::clicked, this, &BatchRenameView::confirmClear);
    bar->addWidget(m_clear);
    bar->addStretch(1);
    // Both labels start without text; refreshRows fills them and decides whether they show.
    m_ready = new QORLabel({}, QORType::callout(), QORTheme::textPrimary(), holder);
    bar->addWidget(m_ready);
    m_attention = new QORLabel({}, QORType::callout(), QORTheme::warningTint(), holder);
    bar->addWidget(m_attention);
    m_rename = new QORButton(QORButtonStyle::primary, QStringLiteral("Rename"));
    m_rename->setSymbolName(QStringLiteral("checkmark.circle.fill"));
    m_rename->setToolTip(QStringLiteral("Rename (Ctrl+Return)"));
    connect(m_rename, &QPushButton::clicked, this, &BatchRenameView::rename);
    bar->addWidget(m_rename);
    column->addLayout(bar);

    // While renames run: how far along they are.
    m_progress = new QORProgressRow(holder);
    column->addWidget(m_progress);
    return holder;
}

// Writes the stored rules into the controls, after each options change and when editing of a
// number field ends.
void BatchRenameView::refreshRules()
{
    const RenameOptions& options = m_document->options();
    // Without the blockers, setChecked would emit toggled and write back to the document in the
    // middle of a refresh. For numbering that would do damage: a stored start of 5 would be
    // replaced by the default values as soon as the box was checked from code.
    const QSignalBlocker b1(m_trim), b2(m_caseSensitive), b3(m_case), b4(m_numbering), b5(m_position);
    m_trim->setChecked(options.trimWhitespace);
    setTextKeepingCursor(m_find, options.find);
    setTextKeepingCursor(m_replace, options.replace);
    m_caseSensitive->setChecked(options.findCaseSensitive);
    const auto cases = os::allCases<CaseMode>();
    // The distance from the start of the list is the combo box index, so the second case selects
    // item 1.
    m_case->setCurrentIndex(int(std::find(cases.begin(), cases.end(), options.caseMode) - cases.begin()));
    setTextKeepingCursor(m_prefix, options.prefix);
    setTextKeepingCursor(m_suffix, options.suffix);
    m_numbering->setChecked(options.numbering.has_value());
    m_numberingRows->setVisible(options.numbering.has_value());
    // With numbering off, the hidden fields are filled with the defaults, which are also the
    // values it starts from when switched on.
    const NumberingOptions numbering = options.numbering.value_or(NumberingOptions{});
    const QLocale locale;
    // A field being typed into keeps its text while it reads as the stored value.
    if (parseNumber(m_start->text()) != numbering.start || !m_start->hasFocus())
        setTextKeepingCursor(m_start, locale.toString(numbering.start));
    // With 3 stored, a typed "03" stays as it is while the field has focus and becomes "3" once
    // the focus has left. An emptied field reads as no number, which differs from any stored
    // value, so the next refresh puts the stored one back.
    if (parseNumber(m_pad->text()) != numbering.padding || !m_pad->hasFocus())
        setTextKeepingCursor(m_pad, locale.toString(numbering.padding));
    setTextKeepingCursor(m_separator, numbering.separator);
    m_position->setCurrentIndex(numbering.position == NumberPosition::prefix ? 0 : 1);
}

// Brings the list, the counts and the buttons in line with the document's preview. It also calls
// refreshFileCount, so a signal connected here needs no separate connection for the count.
void BatchRenameView::refreshRows()
{
    const QList<RenamePreviewRow>& rows = m_document->preview();
    // Unchanged rows go into neither count. Of five rows with three ok, one unchanged and one
    // taken, ready is 3 and attention is 1.
    qsizetype ready = 0, attention = 0;
    for (const RenamePreviewRow& row : rows) {
        if (row.status.kind == RenameRowStatus::Kind::ok)
            ++ready;
        else if (row.status.kind != RenameRowStatus::Kind::unchanged)
            ++attention;
    }
    const qsizetype count = rows.size();
    m_model->setRows(rows);
    m_previewStack->setCurrentIndex(count == 0 ? 0 : 1);
    refreshFileCount();
    m_clear->setEnabled(count > 0);
    // While a new preview is being made, the rows at hand may still reflect the earlier rules, so
    // the ready count gives way to a message and the attention count is hidden.
    const bool updating = m_document->isUpdatingPreview();
    m_ready->setText(updating ? QStringLiteral("Updating the preview\u2026") : QStringLiteral("%1 to rename").arg(ready));
    m_ready->setVisible(count > 0 || updating);
    m_attention->setText(QStringLiteral("· %1 need attention").arg(attention));
    m_attention->setVisible(!updating && count > 0 && attention > 0);
    // Folders still being read would be left out: Rename waits for them.
    m_rename->setEnabled(ready > 0 && !m_document->isApplying() && !m_document->isAdding());
}

void BatchRenameView::refreshFileCount()
{
    // Counts the document's files rather than preview rows, because the preview can lag behind
    // while it is rebuilt.
    const qsizetype count = m_document->urls().size();
    QString text = QStringLiteral("%1 file%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    // Folders are read on a worker; the count of what it found so far shows.
    if (m_document->isAdding())
        text += QStringLiteral(" \u00B7 adding\u2026 %L1 found").arg(m_document->addingFound());
    m_fileCount->setText(text);
    // Stays visible at zero files while folders are being read, so that the running count can be
    // seen from the start.
    m_fileCount->setVisible(count > 0 || m_document->isAdding());
}

void BatchRenameView::refreshProgress()
{
    const bool applying = m_document->isApplying();
    m_progress->setVisible(applying);
    const qsizetype total = m_document->progressTotal();
    // The row is updated even while hidden, so it does not show old numbers when it next appears.
    m_progress->setProgress(m_document->progressDone(), total,
                            QStringLiteral("Renaming… %1 of %2").arg(m_document->progressDone()).arg(total));
}

QString BatchRenameView::skippedNote()
{
    return QStringLiteral("Skipped rows would have collided with an existing name — nothing was overwritten.");
}

// Removes any earlier summary before it looks for a new report, so at most one is shown and a
// dismissed report leaves none behind.
void BatchRenameView::refreshReport()
{
    if (m_report) {
        // deleteLater waits for the event loop, so the old summary is hidden first and never
        // appears next to its successor. Clearing the pointer keeps a later call from touching the
        // dying widget.
        m_report->hide();
        m_report->deleteLater();
        m_report = nullptr;
    }
    const auto& report = m_document->lastReport();
    if (!report)
        return;
    using Count = QORResultSummary::Count;
    QList<QORResultSummary::Failure> failures;
    // Only the file name is listed, without its folder, to keep the lines short.
    for (const RenameReport::Failed& failed : report->failed)
        failures.append({QFileInfo(failed.path).fileName(), failed.reason});
    // Only a skip that met another name is a would-be collision; "no change"
    // and invalid names are not.
    std::optional<QString> note;
    // Reasons are compared as text, so these strings must match what the report contains, letter
    // for letter. Three rows skipped for having no change give no note, while a single name
    // conflict among them does.
    const bool collided = std::any_of(report->skipped.begin(), report->skipped.end(), [](const auto& skipped) {
        return skipped.reason == QStringLiteral("name conflict in folder")
            || skipped.reason == QString::fromUtf16(BatchRenameEngine::targetExistsReason);
    });
    if (collided)
        note = skippedNote();
    // The dismiss callback is queued because dropping the report leads back to refreshReport,
    // which takes down this very summary. Done directly, that would happen while its own button is
    // still handling the click.
    QORResultSummary summary(
        {Count(QStringLiteral("Renamed"), report->renamed.size(), Count::Emphasis::primary),
         Count(QStringLiteral("Skipped"), report->skipped.size(), Count::Emphasis::neutral),
         Count(QStringLiteral("Failed"), report->failed.size(), Count::Emphasis::failure)},
        note, failures,
        [this] { QMetaObject::invokeMethod(this, [this] { m_document->dismissReport(); }, Qt::QueuedConnection); });
    m_report = summary.makeWidget();
    m_report->setObjectName(QStringLiteral("resultSummary"));
    m_column->addWidget(m_report);
}

// Used by both the button and the page command. The hook returns its answer directly, and an empty
// list, as after a cancelled dialog, adds nothing.
void BatchRenameView::chooseFiles()
{
    if (!m_panels.chooseFiles)
        return;
    const QStringList paths = m_panels.chooseFiles(this);
    if (!paths.isEmpty())
        m_document->addFiles(paths);
}

QString BatchRenameView::clearTitle(qsizetype count)
{
    // Only a count of exactly 1 drops the plural ending: 3 gives "Clear all 3 files from this
    // batch?".
    return QStringLiteral("Clear all %1 file%2 from this batch?").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

// An empty list returns before the question is asked, and a missing confirm hook means the list
// stays as it is, never that it is cleared unasked.
void BatchRenameView::confirmClear()
{
    const qsizetype count = m_document->urls().size();
    if (count == 0 || !m_panels.confirm)
        return;
    if (m_panels.confirm(this, clearTitle(count),
                         QStringLiteral("Nothing on disk is touched — this only clears the list. You'll need to add the "
                                        "files again to rename them."),
                         QStringLiteral("Clear")))
        m_document->clear();
}

void BatchRenameView::rename()
{
    // Repeats the conditions that enable the Rename button, because the keyboard shortcuts call
    // this directly and do not care whether the button is disabled.
    if (m_document->isApplying() || m_document->isAdding() || m_document->readyCount() < 1)
        return;
    m_document->applyRenames();
}

void BatchRenameView::handleDrop(const QStringList& paths)
{
    // One path at a time, in the order they arrive.
    for (const QString& path : paths)
        m_document->addFiles({path});
}

// These getters test isHidden, which reflects an explicit hide, rather than isVisible, which would
// also be false whenever the window itself is not shown. They therefore work on a page that never
// appears on screen.
QString BatchRenameView::numberLimitText() const { return m_numberLimit->isHidden() ? QString() : m_numberLimit->text(); }
QString BatchRenameView::fileCountText() const { return m_fileCount->isHidden() ? QString() : m_fileCount->text(); }
QString BatchRenameView::readyText() const { return m_ready->isHidden() ? QString() : m_ready->text(); }
QString BatchRenameView::attentionText() const { return m_attention->isHidden() ? QString() : m_attention->text(); }
QString BatchRenameView::progressText() const { return m_progress->isHidden() ? QString() : m_progress->text(); }
bool BatchRenameView::isEmptyStateShown() const { return m_previewStack->currentIndex() == 0; }

void BatchRenameView::setDropTargeted(bool targeted)
{
    // The cast is unchecked and relies on buildPreview having stored a QORDropOutline in
    // m_dropArea.
    static_cast<QORDropOutline*>(m_dropArea)->setTargeted(targeted);
}
