#pragma once
#include "App/Platform/CapabilityDescriptor.h"
#include "App/Workspace.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ActivityRailView;
class AppSettings;
class CommandPaletteView;
class QVBoxLayout;
class QORSegmentBar;
class StatusBarView;
class TelemetryHub;
class WorkspaceRouter;

// The whole content of the main window: the activity rail at the left; at
// the right the segment bar (for workspaces of two or more pages), the page
// of the selected segment and the status bar; the command palette over all
// of it while it is open.
class WorkspaceShellView : public QWidget {
    Q_OBJECT
public:
    struct Pages {
        CapabilityDestination::ViewMaker home;
        CapabilityDestination::ViewMaker systemOverview;
        CapabilityDestination::ViewMaker drives;
        std::function<void()> openSettings;
    };

    WorkspaceShellView(const QList<CapabilityDescriptor>& capabilities, WorkspaceRouter& router,
                       AppSettings& settings, TelemetryHub& telemetry, Pages pages, QWidget* parent = nullptr);

    static QList<Workspace> workspaces(const QList<CapabilityDescriptor>& capabilities)
    {
        return WorkspaceLayout::workspaces(capabilities);
    }

    const QList<Workspace>& allWorkspaces() const { return m_workspaces; }
    QString shownWorkspaceID() const { return m_shownWorkspace; }
    QString shownSegmentID() const { return m_shownSegment; }
    QWidget* page() const { return m_page; }
    QORSegmentBar* segmentBar() const { return m_segmentBar; }
    StatusBarView* statusBar() const { return m_statusBar; }
    ActivityRailView* rail() const { return m_rail; }
    CommandPaletteView* palette() const { return m_palette; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showSelection();
    void updatePalette(bool open);

    QList<CapabilityDescriptor> m_capabilities;
    WorkspaceRouter& m_router;
    QList<Workspace> m_workspaces;
    ActivityRailView* m_rail;
    QWidget* m_segmentHolder;
    QVBoxLayout* m_segmentLayout;
    QORSegmentBar* m_segmentBar = nullptr;
    QVBoxLayout* m_pageLayout;
    QPointer<QWidget> m_page;
    StatusBarView* m_statusBar;
    CommandPaletteView* m_palette = nullptr;
    QString m_shownWorkspace;
    QString m_shownSegment;
};
