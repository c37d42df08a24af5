#pragma once
#include "Downloads/Activity/ActivityEntry.h"

#include <QWidget>

#include <array>
#include <functional>

// The top of the "In Progress" box when more than one download is tracked:
// four counters, one bar for everything, the status line and bulk actions.
// A button is drawn only for an action that was given.
class DownloadSummaryStrip : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    DownloadSummaryStrip(const ActivityCounts& counts, const QString& status, Action onCancelAll,
                         Action onRetryFailed, Action onClearFinished, QWidget* parent = nullptr);
    // The counters, the bar and the status line, in place (the buttons and
    // colours are made anew with the strip when they change).
    void updateValues(const ActivityCounts& counts, const QString& status);

private:
    std::array<QWidget*, 4> m_tiles{};
};
