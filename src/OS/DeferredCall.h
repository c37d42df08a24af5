#pragma once
#include <functional>

class QObject;

namespace os {

// Runs a function once on the next turn of the event loop, however often it
// is asked for before then: a page redraws once for a burst of changes.
// Nothing runs once `context` is gone; keep this beside it (a member).
class DeferredCall {
public:
    DeferredCall(QObject* context, std::function<void()> run);

    void request();
    bool isPending() const { return m_pending; }

private:
    QObject* m_context;
    std::function<void()> m_run;
    bool m_pending = false;
};

} // namespace os
