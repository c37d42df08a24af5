/*
 * Lays out the main window's content and keeps it in step with the router, which holds the
 * selection and the palette's open state. Clicks in the segment bar and the status bar only change
 * the router; its signals then bring showSelection or updatePalette to rebuild what differs. The
 * segment bar lasts as long as its workspace is shown, a page as long as its segment, and the
 * palette as long as it is open.
 */
#include "Shell/WorkspaceShellView.h"

#include "Shell/ActivityRailView.h"
#include "Shell/CommandPaletteView.h"
#include "Shell/StatusBarView.h"
#include "App/WorkspaceRouter.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORSegmentBar.h"
#include "SharedUI/QORTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A 1 px line in the border colour at 35 %, drawn across or along.
class Hairline : public QWidget {
public:
    explicit Hairline(Qt::Orientation orientation) : m_orientation(orientation)
    {
        // Only the thickness is fixed; the layout stretches the line along its other side.
        if (orientation == Qt::Vertical)
            setFixedWidth(1);
        else
            setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QORTheme::border().color(0.35)); }

private:
    Qt::Orientation m_orientation;
};

// The strip that holds the segment bar: quiet fill, a border line along its foot.
class SegmentStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QORTheme::subtleFill().color());
        // The last pixel row: in a strip 50 pixels high the line is drawn at y = 49.
        p.fillRect(QRect(0, height() - 1, width(), 1), QORTheme::border().color());
    }
};

// A page whose builder is not there: an empty, quiet area.
QWidget* emptyPage()
{
    return new QWidget;
}

} // namespace

WorkspaceShellView::WorkspaceShellView(const QList<CapabilityDescriptor>& capabilities, WorkspaceRouter& router,
                                       AppSettings& settings, TelemetryHub& telemetry, Pages pages,
                                       QWidget* parent)
    : QWidget(parent)
    , m_capabilities(capabilities)
    , m_router(router)
{
    // Has to come before the rail and the first showSelection, as both work from this list.
    m_workspaces = WorkspaceLayout::allWorkspaces(capabilities, pages.home, pages.systemOverview, pages.drives);
    setMinimumSize(980, 640);

    auto* root = new QORWindowBackground;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(root);

    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new ActivityRailView(m_workspaces, router, settings, pages.openSettings);
    row->addWidget(m_rail);
    row->addWidget(new Hairline(Qt::Vertical));

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);

    m_segmentHolder = new SegmentStrip;
    m_segmentLayout = new QVBoxLayout(m_segmentHolder);
    m_segmentLayout->setContentsMargins(16, 8, 16, 9);
    column->addWidget(m_segmentHolder);

    m_pageLayout = new QVBoxLayout;
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pageLayout, 1);
    column->addWidget(new Hairline(Qt::Horizontal));

    // Adds up the destinations of all capabilities for the tool count chip. Capabilities with 4, 3
    // and 5 destinations give 12, and the chip reads "13 tools" with the one added below.
    int destinations = 0;
    for (const CapabilityDescriptor& d : capabilities)
        destinations += int(d.destinations.size());
    m_statusBar = new StatusBarView(
        destinations + 1, [this] { m_router.selectWorkspace(QStringLiteral("system")); },
        [this] { m_router.open(QStringLiteral("media"), QStringLiteral("downloads.download")); }, telemetry);
    column->addWidget(m_statusBar);

    // One move can raise both selection signals. The second run then finds the same workspace and
    // segment and leaves the page in place.
    connect(&router, &WorkspaceRouter::selectedWorkspaceChanged, this, &WorkspaceShellView::showSelection);
    connect(&router, &WorkspaceRouter::segmentSelectionsChanged, this, &WorkspaceShellView::showSelection);
    connect(&router, &WorkspaceRouter::paletteOpenChanged, this, &WorkspaceShellView::updatePalette);
    // The signals tell only of changes, so the state the router already has is applied by hand.
    showSelection();
    updatePalette(router.isPaletteOpen());
}

void WorkspaceShellView::showSelection()
{
    const Workspace* workspace = WorkspaceLayout::selectedWorkspace(m_workspaces, m_router.selectedWorkspaceID());
    // An unknown workspace ID leaves the present page and bar as they are.
    if (!workspace)
        return;
    const QString segmentID = m_router.selectedSegmentID(*workspace).value_or(QString());
    const WorkspaceSegment* segment = nullptr;
    for (const WorkspaceSegment& s : workspace->segments) {
        if (s.id == segmentID)
            segment = &s;
    }
    // A selection that names no segment of this workspace falls back to the first one. A workspace
    // without segments leaves this null and gets an empty page.
    if (!segment && !workspace->segments.isEmpty())
        segment = &workspace->segments.first();

    if (workspace->id != m_shownWorkspace) {
        m_shownWorkspace = workspace->id;
        // Deleted at once, so this branch must not run from inside the bar's own handlers. Picking
        // a segment keeps the workspace and takes the branch below instead.
        delete m_segmentBar;
        m_segmentBar = nullptr;
        QList<QORSegment> segments;
        for (const WorkspaceSegment& s : workspace->segments)
            segments.append({s.id, s.title});
        // The binding outlives this call, so it keeps a copy of the ID and looks the workspace up
        // anew on each read instead of holding the pointer.
        const QString workspaceID = workspace->id;
        QORBinding<QString> selection{
            [this, workspaceID] {
                const Workspace* w = WorkspaceLayout::selectedWorkspace(m_workspaces, workspaceID);
                return w ? m_router.selectedSegmentID(*w).value_or(QString()) : QString();
            },
            [this, workspaceID](const QString& id) { m_router.setSegmentSelection(workspaceID, id); }};
        m_segmentBar = new QORSegmentBar(segments, selection);
        m_segmentLayout->addWidget(m_segmentBar);
        // Hides the whole strip, or its margins and foot line would remain above a page that needs
        // no bar.
        m_segmentHolder->setVisible(QORSegmentBar::isShown(segments.size()));
    } else if (m_segmentBar) {
        m_segmentBar->selectionChanged();
    }

    const QString newSegment = segment ? segment->id : QString();
    // Compares segment IDs alone, so they must differ between workspaces for the page to change.
    // The test of m_page lets the first run through even when both IDs are empty.
    if (newSegment == m_shownSegment && m_page)
        return;
    // Each segment gets a page of its own; its models live in the state store.
    m_shownSegment = newSegment;
    if (m_page) {
        // deleteLater leaves the old page alive until control returns to the event loop, as it may
        // be the one that asked for the change. Hiding it keeps it from sharing the area with the
        // new page meanwhile.
        m_page->hide();
        m_page->deleteLater();
    }
    QWidget* page = segment && segment->makeView ? segment->makeView() : nullptr;
    m_page = page ? page : emptyPage();
    m_page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pageLayout->addWidget(m_page);
}

void WorkspaceShellView::updatePalette(bool open)
{
    if (!open) {
        if (m_palette) {
            m_palette->hide();
            m_palette->deleteLater();
            // Cleared at once, although the widget goes later, so that opening again straight away
            // builds a new palette.
            m_palette = nullptr;
        }
        return;
    }
    // A repeated open signal keeps the palette and whatever has been typed in it.
    if (m_palette)
        return;
    // Fresh each time it opens: empty query, first row highlighted.
    m_palette = new CommandPaletteView(m_router, 9, this);
    // The palette lies outside the layouts, so its size is set here and again in resizeEvent.
    m_palette->setGeometry(rect());
    m_palette->show();
    m_palette->raise();
}

void WorkspaceShellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_palette)
        m_palette->setGeometry(rect());
}
