#pragma once
#include "App/Platform/CapabilityDescriptor.h"

#include <QList>
#include <QString>

// One page of a workspace: the segment bar's entry and its page builder.
struct WorkspaceSegment {
    QString id;
    QString title;
    CapabilityDestination::ViewMaker makeView;
};

// One entry of the activity rail.
struct Workspace {
    QString id;
    QString title;
    QString subtitle;
    QString systemImage;
    QList<WorkspaceSegment> segments;
};

// How the tools' pages are regrouped into the rail's workspaces.
namespace WorkspaceLayout {

struct Placement {
    const char* destinationID;
    const char* workspaceID;
    const char* segmentTitle;
};

struct Group {
    const char* id;
    const char* title;
    const char* subtitle;
    const char* systemImage;
};

// Which page goes to which workspace and under which segment title.
const QList<Placement>& placements();
// The grouped workspaces, in rail order.
const QList<Group>& groups();

// The grouped workspaces built from the enabled tools (no Home or System).
// Segments follow the placement table; pages it does not name go to a
// last workspace "More" under their own titles.
QList<Workspace> workspaces(const QList<CapabilityDescriptor>& capabilities);

// Home first, then the grouped workspaces, then System.
QList<Workspace> allWorkspaces(const QList<CapabilityDescriptor>& capabilities,
                               CapabilityDestination::ViewMaker homeView,
                               CapabilityDestination::ViewMaker systemOverview,
                               CapabilityDestination::ViewMaker drivesView);

// The workspace the shell shows for `selectedID`: the one with that id, else the first.
const Workspace* selectedWorkspace(const QList<Workspace>& workspaces, const QString& selectedID);

} // namespace WorkspaceLayout
