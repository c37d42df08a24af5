/*
 * Queues callbacks while a flag is up and runs them in order once it drops, with no locking, so
 * every call belongs on one thread.
 */
#include "OS/StartupHold.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <utility>

namespace os {

namespace {

struct HeldWork {
    QPointer<QObject> context;
    std::function<void()> work;
};

bool startupHeld = false;

QList<HeldWork>& heldWork()
{
    static QList<HeldWork> waiting;
    return waiting;
}

} // namespace

void StartupHold::hold()
{
    startupHeld = true;
}

void StartupHold::release()
{
    startupHeld = false;
    // The list is emptied before the loop, so work that holds again and queues more appends to a
    // fresh list.
    const QList<HeldWork> waiting = std::exchange(heldWork(), {});
    for (const HeldWork& held : waiting) {
        if (held.context)
            held.work();
    }
}

bool StartupHold::isHeld()
{
    return startupHeld;
}

void StartupHold::runWhenReleased(QObject* context, std::function<void()> work)
{
    if (!startupHeld) {
        work();
        return;
    }
    heldWork().append({context, std::move(work)});
}

} // namespace os
