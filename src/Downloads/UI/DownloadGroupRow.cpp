/*
 * Builds a group's widgets once and afterwards changes only their texts, values and visibility.
 * Both constructors end in build, which fills the new widgets through updateHeader and showRows.
 * Rows flow from m_rowsModel through m_listed, which holds back some of them, to m_view; a click
 * on a row travels the other way, from view index to source row to entry to the given action. The
 * header is counted from the same model, so the model has to be current before updateHeader runs.
 * The setters for m_expanded and m_showAll store the flag, refresh the widgets and then emit
 * foldingChanged.
 */
#include "DownloadGroupRow.h"

#include "Downloads/Activity/ActivityEntriesModel.h"
#include "Downloads/Activity/ActivityListedRows.h"
#include "Downloads/UI/ActivityRowsView.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace {
// A single running, waiting or failed entry keeps the accent colour. With 12 done and 1 failed the
// sum is 1, so the bar stays accent; with 12 done and nothing else it is 0 and the bar takes the
// success tint.
QORDynamicColor groupTintFor(const ActivityCounts& counts)
{
    return counts.running + counts.waiting + counts.failed > 0 ? QORTheme::accent() : QORTheme::successTint();
}

// The lambda keeps its own copy of the action, so the caller's function need not outlive the call.
// Calling an empty std::function throws, so build checks each action before it asks for a button.
QORButton* groupTertiary(const QString& title, const std::function<void()>& action)
{
    auto* button = new QORButton(QORButtonStyle::tertiary, title);
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}
} // namespace

// Null once a model kept elsewhere has been destroyed, because m_rowsModel is a QPointer.
ActivityEntriesModel* DownloadGroupRow::rows() const { return m_rowsModel; }

QString DownloadGroupRow::rowNumber(int number) { return QString::asprintf("%02d", number); }

DownloadGroupRow::DownloadGroupRow(const QString& systemImage, const QString& title, const QString& note,
                                   const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft,
                                   Actions actions, bool expanded, bool showAll, QWidget* parent)
    : QWidget(parent)
    , m_rowsModel(new ActivityEntriesModel(this))
    , m_actions(std::move(actions))
    , m_expanded(expanded)
    , m_showAll(showAll)
{
    // The entries go in before build, which already counts them for the header and lists them in
    // the view.
    m_rowsModel->setEntries(entries);
    build(systemImage, title, note, timeLeft);
}

// The model is not given this group as parent, so its lifetime stays with whoever made it. The
// uses of m_rowsModel after construction therefore check for null first.
DownloadGroupRow::DownloadGroupRow(const QString& systemImage, const QString& title, const QString& note,
                                   ActivityEntriesModel* rows, const std::optional<QString>& timeLeft, Actions actions,
                                   bool expanded, bool showAll, QWidget* parent)
    : QWidget(parent)
    , m_rowsModel(rows)
    , m_actions(std::move(actions))
    , m_expanded(expanded)
    , m_showAll(showAll)
{
    build(systemImage, title, note, timeLeft);
}

// A deleted QObject leaves its parent's child list, so the QWidget destructor does not delete
// m_listed a second time.
DownloadGroupRow::~DownloadGroupRow()
{
    // The listing goes before the rows it reads (the group's own rows are
    // its child): nothing it says then reaches a group half gone.
    delete m_listed;
}

// Runs once, from a constructor. The order matters at the end: updateHeader and showRows touch the
// bar, the status, the buttons, the listing and the toggle, so all of these have to exist by then.
void DownloadGroupRow::build(const QString& systemImage, const QString& title, const QString& note,
                             const std::optional<QString>& timeLeft)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* chevron = new QToolButton;
    chevron->setAutoRaise(true);
    chevron->setFixedWidth(14);
    chevron->setObjectName(QStringLiteral("chevron"));
    connect(chevron, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_chevron = chevron;
    header->addWidget(chevron);
    header->addWidget(new SymbolView(systemImage, QORTheme::accent(), 16));

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto* titleLabel = ActivityViews::elidedLabel(title, QORTextStyle::callout, QORTheme::textPrimary(), QFont::Medium);
    titleLabel->setObjectName(QStringLiteral("groupTitle"));
    titleLine->addWidget(titleLabel, 0, Qt::AlignBaseline);
    auto* noteLabel = ActivityViews::label(note, QORTextStyle::caption2);
    noteLabel->setObjectName(QStringLiteral("groupNote"));
    titleLine->addWidget(noteLabel, 0, Qt::AlignBaseline);
    titleLine->addStretch();
    middle->addLayout(titleLine);
    m_groupBar = new LinearProgress(0, QORTheme::accent());
    m_groupBar->setObjectName(QStringLiteral("groupProgress"));
    middle->addWidget(m_groupBar);
    m_groupStatus = ActivityViews::digitsLabel(QString(), QORTextStyle::caption2);
    m_groupStatus->setObjectName(QStringLiteral("groupStatus"));
    middle->addWidget(m_groupStatus);
    header->addLayout(middle, 1);
    header->addSpacing(8);

    // Every given action has its button; the tally decides which show.
    if (m_actions.retryFailed) {
        m_retryFailedButton = groupTertiary(QStringLiteral("Retry failed"), m_actions.retryFailed);
        header->addWidget(m_retryFailedButton);
    }
    if (m_actions.cancelGroup) {
        m_cancelButton = groupTertiary(QStringLiteral("Cancel"), m_actions.cancelGroup);
        header->addWidget(m_cancelButton);
    }
    if (m_actions.clear) {
        m_clearButton = groupTertiary(QStringLiteral("Clear"), m_actions.clear);
        header->addWidget(m_clearButton);
    }
    m_column->addLayout(header);

    // The rows: one view over the listed rows, and the show-all switch under it.
    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("rows"));
    auto* list = new QVBoxLayout(m_rows);
    list->setContentsMargins(34, 0, 0, 0);
    list->setSpacing(0);
    // The listing starts with the folding flag passed to the constructor, so a group that is
    // rebuilt with showAll set lists its rows that way from the start.
    m_listed = new ActivityListedRows(m_rowsModel, rowLimit, m_showAll, this);
    ActivityRowsView::Offered offered;
    // A std::function converts to false when it is empty, so the view learns which row buttons
    // have an action behind them.
    offered.fix = bool(m_actions.fix);
    offered.retry = bool(m_actions.retry);
    offered.cancel = bool(m_actions.cancel);
    m_view = new ActivityRowsView(offered);
    m_view->setObjectName(QStringLiteral("entries"));
    m_view->setModel(m_listed);
    connect(m_view, &ActivityRowsView::actionTriggered, this,
            [this](const QModelIndex& index, ActivityRowsView::RowAction action) {
                // The view's index counts listed rows, which can differ from the model's rows when
                // some are held back, so it is mapped back before the entry is looked up.
                const QModelIndex source = m_listed->mapToSource(index);
                if (!source.isValid() || !m_rowsModel)
                    return;
                // The entry is held locally, so the action can change the model's rows without
                // altering the entry it was handed.
                const ActivityEntry entry = m_rowsModel->entry(source.row());
                // Anything other than fix or retry falls through to cancel, so a new kind of row
                // action needs its own case here.
                const RowAction& call = action == ActivityRowsView::RowAction::fix ? m_actions.fix
                    : action == ActivityRowsView::RowAction::retry                 ? m_actions.retry
                                                                                   : m_actions.cancel;
                if (call)
                    call(entry);
            });
    list->addWidget(m_view);
    // The cast relies on linkButton returning a QPushButton. The text starts empty because
    // updateToggle sets it.
    m_toggle = static_cast<QPushButton*>(ActivityViews::linkButton(
        QString(), QORTextStyle::caption2, QORTheme::accent(), [this] { setShowAll(!m_showAll); }));
    m_toggle->setObjectName(QStringLiteral("showAll"));
    auto* line = new QHBoxLayout;
    line->setContentsMargins(16, 0, 0, 0); // 50 points from the card's edge, with the list's own 34
    line->addWidget(m_toggle);
    line->addStretch();
    list->addLayout(line);
    m_column->addWidget(m_rows);
    // The counts of hidden rows can change without a click on the toggle, so its text follows the
    // listing too.
    connect(m_listed, &ActivityListedRows::listingChanged, this, &DownloadGroupRow::updateToggle);

    updateHeader(timeLeft);
    showRows();
}

// The time left is appended only while the group is working; once it stops, a time that is still
// passed in is ignored.
QString DownloadGroupRow::statusText(const ActivityCounts& counts, const std::optional<QString>& timeLeft) const
{
    QString status = counts.statusText();
    if (timeLeft && counts.isWorking())
        status += QStringLiteral(" · ") + *timeLeft;
    return status;
}

// Cancel and Clear exclude each other: a working group can show Cancel, any other group Clear.
// Retry depends on failures alone, so a working group with 2 failed entries shows both Retry
// failed and Cancel.
void DownloadGroupRow::showHeaderButtons(const ActivityCounts& counts)
{
    // setHidden: the row may not be shown yet, and a hidden button stays hidden with it.
    if (m_retryFailedButton)
        m_retryFailedButton->setHidden(counts.failed < 1);
    if (m_cancelButton)
        m_cancelButton->setHidden(!counts.isWorking());
    if (m_clearButton)
        m_clearButton->setHidden(counts.isWorking());
}

void DownloadGroupRow::updateValues(const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft)
{
    // The model is filled first because updateHeader counts what it holds. In a group whose rows
    // are kept elsewhere, this writes to that shared model.
    if (m_rowsModel)
        m_rowsModel->setEntries(entries);
    updateHeader(timeLeft);
}

// Counts all entries again on each call, including those the listing hides. If the model is gone,
// a default ActivityCounts is shown.
void DownloadGroupRow::updateHeader(const std::optional<QString>& timeLeft)
{
    const ActivityCounts counts = m_rowsModel ? ActivityCounts(m_rowsModel->entries()) : ActivityCounts();
    m_groupBar->setValue(counts.fraction);
    m_groupBar->setTint(groupTintFor(counts));
    const QString status = statusText(counts, timeLeft);
    if (m_groupStatus->text() != status)
        m_groupStatus->setText(status);
    showHeaderButtons(counts);
}

void DownloadGroupRow::setExpanded(bool expanded)
{
    // An unchanged flag returns early, so foldingChanged is emitted only for real changes.
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    showRows();
    Q_EMIT foldingChanged(m_expanded, m_showAll);
}

void DownloadGroupRow::setShowAll(bool showAll)
{
    if (m_showAll == showAll)
        return;
    // Stored before the listing is told, because a listingChanged raised by that call runs
    // updateToggle, which reads this flag.
    m_showAll = showAll;
    m_listed->setShowAll(showAll);
    updateToggle();
    Q_EMIT foldingChanged(m_expanded, m_showAll);
}

void DownloadGroupRow::showRows()
{
    // build stored a QToolButton in this QWidget pointer, which is what makes the cast valid.
    auto* chevron = static_cast<QToolButton*>(m_chevron);
    chevron->setIcon(QIcon(QORSymbol::pixmap(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                             12, QORTheme::textSecondary().color(), devicePixelRatioF())));
    chevron->setAccessibleName(m_expanded ? QStringLiteral("Hide items") : QStringLiteral("Show items"));
    m_rows->setHidden(!m_expanded);
    updateToggle();
}

// Chooses between three states. With all rows shown it offers "Show fewer"; with rows held back,
// say 5 done and 3 waiting, it gives their summary followed by "Show all"; with none held back the
// text stays empty and the button is hidden.
void DownloadGroupRow::updateToggle()
{
    QString text;
    if (m_showAll)
        text = QStringLiteral("Show fewer");
    else if (m_listed->hiddenDone() + m_listed->hiddenWaiting() > 0)
        text = ActivityEntry::hiddenSummary(m_listed->hiddenDone(), m_listed->hiddenWaiting())
            + QStringLiteral(" · Show all");
    if (m_toggle->text() != text)
        m_toggle->setText(text);
    m_toggle->setHidden(text.isEmpty());
}

void DownloadGroupRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QORTheme::subtleFill().color());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}
