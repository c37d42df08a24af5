/*
 * Reads the router once at construction and again on each change signal, keeping the stored id
 * when the selection is empty or "home".
 */
#include "Settings/HomeResume.h"

#include "App/WorkspaceRouter.h"

HomeResume::HomeResume(WorkspaceRouter& router, QObject* parent) : QObject(parent), m_router(router)
{
    note();
    connect(&router, &WorkspaceRouter::selectedWorkspaceChanged, this, &HomeResume::note);
}

void HomeResume::note()
{
    const QString id = m_router.selectedWorkspaceID();
    if (!id.isEmpty() && id != QLatin1String("home"))
        m_workspaceID = id;
}
