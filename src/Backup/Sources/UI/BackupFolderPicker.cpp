/*
 * Shows a source's folders as a tree with ticks and returns the ticked ones as the subfolders to
 * back up. m_selection holds the ticked paths, and an empty set means the whole folder; toggling
 * keeps a ticked folder from lying inside another. BackupFolderModel supplies the children and
 * sizes, and its change signals, like the user's actions, end in refresh, which rebuilds the rows
 * from the selection, the expanded set and the model. The first show starts the listing. The
 * outcome leaves through done or cancelled, and closing the dialog is up to the owner.
 */
#include "Backup/Sources/UI/BackupFolderPicker.h"

#include "Backup/Sources/BackupByteFormat.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupFolderModel.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "SharedUI/QORPageLayouts.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QScrollBar>

using namespace BackupSourcesWidgets;

namespace {

// A widget that reports clicks anywhere outside its child buttons.
// Any widget that runs a callback when clicked.
template <class Base>
class TappableOn : public Base {
public:
    // The callback comes first and the remaining arguments go on to the base's constructor, which
    // lets one template serve both a plain widget and a Panel.
    template <class... Args>
    explicit TappableOn(std::function<void()> onTap, Args&&... args)
        : Base(std::forward<Args>(args)...), m_onTap(std::move(onTap))
    {
        this->setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acting on release inside the widget lets the user back out by dragging away before
        // letting go. A child button takes its own clicks, so opening a folder does not also tick
        // its row.
        if (event->button() == Qt::LeftButton && this->rect().contains(event->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

class Tappable : public TappableOn<QWidget> {
public:
    Tappable(std::function<void()> onTap, QWidget* parent) : TappableOn<QWidget>(std::move(onTap), parent) {}
};

class TappablePanel : public TappableOn<Panel> {
public:
    // Starts with an invalid colour and no border; refresh sets the fill according to the
    // selection.
    TappablePanel(std::function<void()> onTap, QWidget* parent)
        : TappableOn<Panel>(std::move(onTap), QColor(), std::nullopt, 8, parent)
    {
    }
};

} // namespace

BackupFolderPicker::BackupFolderPicker(const QString& sourcePath, const QStringList& rules,
                                       const QStringList& selection, BackupFolderModel* model, QWidget* parent)
    : QDialog(parent), m_sourcePath(sourcePath), m_rules(rules), m_model(model)
{
    // The dialog takes ownership, so the caller must not delete the model or share it with a
    // picker that may outlive this one. It must not be null.
    m_model->setParent(this);
    // Stored selections pass through the same normalising as the result in finish, so both ends
    // use one form of path.
    const QStringList normalised = BackupFilterBuilder::normalizedSubpaths(selection);
    m_selection = QSet<QString>(normalised.begin(), normalised.end());

    setWindowTitle(QStringLiteral("Choose folders"));
    setFixedSize(640, 600);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    header->addWidget(text(QStringLiteral("Choose folders"), QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold),
                           QORTheme::textPrimary().color(), false, this));
    header->addWidget(text(QStringLiteral("Only the folders you tick are backed up. Sizes are what each one would "
                                          "upload, with the skip list already applied."),
                           QORType::caption(), QORTheme::textSecondary().color(), true, this));
    column->addLayout(header);

    // This row survives each refresh, so its tap can act at once, while the tree rows have to
    // queue theirs.
    m_wholeRow = new TappablePanel([this] { chooseWholeFolder(); }, this);
    auto* whole = new QHBoxLayout(m_wholeRow);
    whole->setContentsMargins(11, 11, 11, 11);
    whole->setSpacing(9);
    m_wholeSymbol = new QLabel(m_wholeRow);
    m_wholeSymbol->setFixedSize(16, 16);
    whole->addWidget(m_wholeSymbol);
    auto* wholeText = new QVBoxLayout;
    wholeText->setSpacing(2);
    wholeText->addWidget(text(QStringLiteral("Back up everything in this folder"), QORType::system(13, QFont::Medium),
                              QORTheme::textPrimary().color(), false, m_wholeRow));
    wholeText->addWidget(text(QFileInfo(sourcePath).fileName(), QORTheme::mono(11), QORTheme::textSecondary().color(),
                              false, m_wholeRow));
    whole->addLayout(wholeText, 1);
    column->addWidget(m_wholeRow);

    auto* treeBox = new Panel(QORTheme::insetFill(0.22).color(), QORTheme::border().color(), 8, this);
    auto* treeLayout = new QVBoxLayout(treeBox);
    treeLayout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(treeBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    qorStyleScrollBar(scroll->verticalScrollBar());
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 4, 0, 4);
    m_rows->setSpacing(0);
    scroll->setWidget(content);
    treeLayout->addWidget(scroll);
    column->addWidget(treeBox, 1);

    auto* footer = new QHBoxLayout;
    m_summary = text(QString(), QORType::caption(), QORTheme::textSecondary().color(), false, this);
    footer->addWidget(m_summary, 1);
    auto* cancel = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"), this);
    auto* doneButton = new QORButton(QORButtonStyle::primary, QStringLiteral("Done"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { Q_EMIT cancelled(); });
    connect(doneButton, &QPushButton::clicked, this, &BackupFolderPicker::finish);
    footer->addWidget(cancel);
    footer->addWidget(doneButton);
    column->addLayout(footer);

    // Connected before showEvent asks for the first listing, so no change is missed. The refresh
    // after these fills in the symbol, the row's colour and the summary, which were left blank
    // above.
    connect(m_model, &BackupFolderModel::childrenChanged, this, &BackupFolderPicker::refresh);
    connect(m_model, &BackupFolderModel::sizeChanged, this, &BackupFolderPicker::refresh);
    connect(m_model, &BackupFolderModel::sizingChanged, this, &BackupFolderPicker::refresh);
    refresh();
}

// The model is a child object, deleted only later by the QObject destructor, so it is still valid
// here.
BackupFolderPicker::~BackupFolderPicker()
{
    m_model->cancelSizing();
}

// The path itself is tested first, then folders above it, then folders below it. With "a/b"
// selected, "a/b" is chosen, "a/b/c" is covered by "a/b", and "a" is partial. The added slash
// keeps "a/bc" from matching "a/b", so it is not chosen.
BackupFolderPicker::TickState BackupFolderPicker::tickState(const QString& path, const QSet<QString>& selection)
{
    if (selection.contains(path))
        return {TickState::Kind::chosen, {}};
    for (const QString& member : selection) {
        if (path.startsWith(member + u'/'))
            return {TickState::Kind::coveredBy, member};
    }
    const QString below = path + u'/';
    for (const QString& member : selection) {
        if (member.startsWith(below))
            return {TickState::Kind::partial, {}};
    }
    return {TickState::Kind::notChosen, {}};
}

// Works on a copy and relies on tickState for the case. From "a/b", "a/c" and "d", a tap on "a"
// gives "a" and "d"; another tap leaves "d", without bringing back the two subfolders.
QSet<QString> BackupFolderPicker::toggledSelection(const QString& path, const QSet<QString>& selection)
{
    const TickState state = tickState(path, selection);
    QSet<QString> result = selection;
    switch (state.kind) {
    case TickState::Kind::chosen:
        // Removing the last member leaves the set empty, which the picker treats as the whole
        // folder, not as nothing.
        result.remove(path);
        break;
    // A covered folder can't be unticked alone, so the selection stays the same; helpText names
    // the folder to untick instead.
    case TickState::Kind::coveredBy:
        break;
    case TickState::Kind::partial:
    case TickState::Kind::notChosen: {
        const QString below = path + u'/';
        // Members below the new one would be redundant, and would be counted twice in the
        // summary's total. The iterator that erase returns is used because the old one is no
        // longer valid.
        for (auto it = result.begin(); it != result.end();) {
            if (it->startsWith(below))
                it = result.erase(it);
            else
                ++it;
        }
        result.insert(path);
        break;
    }
    }
    return result;
}

QString BackupFolderPicker::helpText(const TickState& state)
{
    switch (state.kind) {
    case TickState::Kind::chosen:
        return QStringLiteral("This folder and everything in it is backed up.");
    case TickState::Kind::coveredBy:
        return QStringLiteral("Already included with ") + state.ancestor
            + QStringLiteral(". Untick that folder to choose parts of it.");
    case TickState::Kind::partial:
        return QStringLiteral("Some folders inside this one are chosen.");
    // Leaves the switch for the return below it, which gives the function a result on every path.
    case TickState::Kind::notChosen:
        break;
    }
    return QStringLiteral("Not backed up.");
}

// A filled box marks a folder ticked itself, an outlined one a folder included through one above
// it.
QString BackupFolderPicker::symbolName(const TickState& state)
{
    switch (state.kind) {
    case TickState::Kind::chosen:
        return QStringLiteral("checkmark.square.fill");
    case TickState::Kind::coveredBy:
        return QStringLiteral("checkmark.square");
    case TickState::Kind::partial:
        return QStringLiteral("minus.square.fill");
    case TickState::Kind::notChosen:
        break;
    }
    return QStringLiteral("square");
}

QString BackupFolderPicker::formatBytes(qint64 bytes)
{
    return BackupByteFormat::format(bytes, BackupByteFormat::Units::kilobytesToGigabytes);
}

// Goes depth first, so children follow directly after their parent. An expanded folder whose
// listing hasn't arrived yields an empty list and gains its rows on the refresh after
// childrenChanged. Folders opened inside a collapsed one stay in m_expanded and reappear open with
// it.
void BackupFolderPicker::appendRows(const QString& folder, int depth, QList<QPair<BackupFolderNode, int>>& rows) const
{
    for (const BackupFolderNode& node : m_model->children().value(folder)) {
        rows.append({node, depth});
        if (m_expanded.contains(node.path))
            appendRows(node.path, depth + 1, rows);
    }
}

QList<QPair<BackupFolderNode, int>> BackupFolderPicker::visibleRows() const
{
    QList<QPair<BackupFolderNode, int>> rows;
    appendRows(QString(), 0, rows);
    return rows;
}

void BackupFolderPicker::toggleExpanded(const QString& path)
{
    // remove returns true when the folder was open, so a single call both tests and collapses it.
    if (m_expanded.remove(path)) {
        refresh();
        return;
    }
    // Inserted before loading, so that a refresh triggered during the load already finds the
    // folder open. The refresh at the end turns the arrow even when the children arrive later.
    m_expanded.insert(path);
    m_model->loadChildren(path);
    refresh();
}

// Adds up the sizes known so far. A folder not yet measured adds nothing, and "+ so far" marks the
// total as incomplete: with three folders chosen and two measured, the text gives "3 folders", the
// sum of those two and the mark.
QString BackupFolderPicker::summaryText() const
{
    if (m_selection.isEmpty())
        return QStringLiteral("Backing up the whole folder.");
    const QStringList chosen = BackupFilterBuilder::normalizedSubpaths(m_selection.values());
    qint64 sum = 0;
    qsizetype measured = 0;
    for (const QString& path : chosen) {
        if (const auto it = m_model->sizes().constFind(path); it != m_model->sizes().cend()) {
            sum += *it;
            ++measured;
        }
    }
    const qsizetype n = chosen.size();
    return QString::number(n) + QStringLiteral(" folder") + (n == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" · ") + formatBytes(sum) + (measured < n ? QStringLiteral("+ so far") : QString());
}

void BackupFolderPicker::tapFolder(const QString& path)
{
    m_selection = toggledSelection(path, m_selection);
    refresh();
}

void BackupFolderPicker::chooseWholeFolder()
{
    m_selection.clear();
    refresh();
}

// An empty list tells the receiver to back up the whole folder.
void BackupFolderPicker::finish()
{
    Q_EMIT done(BackupFilterBuilder::normalizedSubpaths(m_selection.values()));
}

// The base version is not called, so closing the window or pressing Esc only reports the
// cancellation, as the Cancel button does.
void BackupFolderPicker::reject()
{
    Q_EMIT cancelled();
}

void BackupFolderPicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Later shows keep the listing and the open folders instead of starting over.
    if (!std::exchange(m_listed, true))
        m_model->loadChildren(QString());
}

void BackupFolderPicker::hideEvent(QHideEvent* event)
{
    // Sizing can take long, so it stops as soon as the sheet is out of sight, without waiting for
    // the destructor.
    m_model->cancelSizing();
    QDialog::hideEvent(event);
}

// Reads the state and changes none of it, so it may run after any change and any number of times.
// The rows are made anew each time, so no pointer to one may be kept between calls.
void BackupFolderPicker::refresh()
{
    const QColor accent = QORTheme::accent().color();
    const QColor secondary = QORTheme::textSecondary().color();
    const bool whole = m_selection.isEmpty();
    m_wholeRow->setFill(whole ? QORTheme::accent().color(0.12) : QORTheme::cardFill().color(0.04));
    m_wholeSymbol->setPixmap(QORSymbol::pixmap(whole ? QStringLiteral("largecircle.fill.circle")
                                                     : QStringLiteral("circle"),
                                               16, whole ? accent : secondary, 2.0));
    m_summary->setText(summaryText());

    clearLayout(m_rows);
    // The widget inside the scroll area that carries m_rows; the new rows need it as their parent.
    QWidget* content = m_rows->parentWidget();
    for (const auto& [node, depth] : visibleRows()) {
        const TickState state = tickState(node.path, m_selection);
        // Covered folders are drawn as strongly as chosen ones because they are backed up too.
        const bool strong = state.kind == TickState::Kind::chosen || state.kind == TickState::Kind::coveredBy;
        // A copy, since the callbacks below run long after this loop and its list of nodes are
        // gone.
        const QString path = node.path;
        // Rows are rebuilt on every refresh: a tap or an expand runs once the
        // row's own event handler has returned, never inside it.
        auto* row = new Tappable(
            [this, path] { QMetaObject::invokeMethod(this, [this, path] { tapFolder(path); }, Qt::QueuedConnection); },
            content);
        row->setToolTip(helpText(state));
        auto* layout = new QHBoxLayout(row);
        // Each level moves the row 16 pixels to the right: depth 0 starts at 10, depth 2 at 42.
        layout->setContentsMargins(10 + 16 * depth, 4, 10, 4);
        layout->setSpacing(7);

        auto* expand = new QToolButton(row);
        const bool open = m_expanded.contains(path);
        expand->setAutoRaise(true);
        expand->setIcon(QIcon(QORSymbol::pixmap(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                                12, secondary, 2.0)));
        expand->setIconSize(QSize(10, 10));
        expand->setFixedSize(12, 16);
        expand->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        expand->setAccessibleName(open ? QStringLiteral("Collapse folder") : QStringLiteral("Expand folder"));
        expand->setCursor(Qt::ArrowCursor);
        connect(expand, &QToolButton::clicked, this, [this, path] { toggleExpanded(path); }, Qt::QueuedConnection);
        layout->addWidget(expand);
        layout->addWidget(symbol(symbolName(state), strong ? accent : secondary, 14, row));
        layout->addWidget(text(node.name, QORType::system(12), strong ? QORTheme::textPrimary().color() : secondary,
                               false, row));
        layout->addStretch(1);
        // A known size wins even while the folder is being sized again. One neither measured nor
        // in progress shows nothing.
        if (const auto it = m_model->sizes().constFind(path); it != m_model->sizes().cend()) {
            layout->addWidget(text(formatBytes(*it), QORType::metric(11, QFont::Normal), secondary, false, row));
        } else if (m_model->sizing().contains(path)) {
            layout->addWidget(text(QStringLiteral("counting…"), QORType::metric(10.5, QFont::Normal),
                                   QORTheme::textTertiary().color(), false, row));
        }
        m_rows->addWidget(row);
    }
    // Takes up the spare height so that a few rows stay at the top. It is added again each time
    // because clearLayout empties the layout.
    m_rows->addStretch(1);
}
