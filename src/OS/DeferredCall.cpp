/*
 * Folds repeated requests into one zero-delay timer; the flag clears before the function runs, so
 * it may request again.
 */
#include "OS/DeferredCall.h"

#include <QTimer>

namespace os {

DeferredCall::DeferredCall(QObject* context, std::function<void()> run) : m_context(context), m_run(std::move(run)) {}

void DeferredCall::request()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, m_context, [this] {
        m_pending = false;
        m_run();
    });
}

} // namespace os
