#pragma once
#include <QObject>
#include <QString>

#include <optional>

class WorkspaceRouter;

// The workspace Home offers to carry on in: the last one other than Home that
// the router selected while this object watched it (the selection at start
// counts). The router itself forgets it as soon as Home is selected.
class HomeResume : public QObject {
    Q_OBJECT
public:
    explicit HomeResume(WorkspaceRouter& router, QObject* parent = nullptr);

    std::optional<QString> workspaceID() const { return m_workspaceID; }

private:
    void note();

    WorkspaceRouter& m_router;
    std::optional<QString> m_workspaceID;
};
