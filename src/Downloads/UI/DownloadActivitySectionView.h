#pragma once
#include <QHash>
#include <QPointer>
#include <QElapsedTimer>
#include <QWidget>

#include "Downloads/Activity/DownloadActivitySection.h"

class QTimer;

class DownloadActivitySection;
class DownloadGroupRow;
class DownloadSummaryStrip;
class QORCard;
class QVBoxLayout;
struct DownloadItem;
struct FileDownloadItem;

// The Downloads page's two activity boxes, "In Progress" and "Recent", drawn
// from the activity section. Changes of the queue and the file download
// manager are coalesced to a few redraws a second. While the rows and their
// buttons stay the same (progress, speed, times), the widgets on screen are
// updated in place, so a button being pressed is never replaced under the
// pointer. A group replaces only those of its rows whose state changed; the
// boxes are built anew only when lines, groups or the buttons of the strip
// and group headers change. Draws nothing when both boxes are empty.
class DownloadActivitySectionView : public QWidget {
    Q_OBJECT
public:
    explicit DownloadActivitySectionView(DownloadActivitySection& section, QWidget* parent = nullptr);

    // Redraws now instead of at the next scheduled time.
    void rebuild();

    // How often, at most, the boxes are redrawn.
    static constexpr int redrawIntervalMs = 100;

private:
    void scheduleRebuild();
    void buildAll();
    void updateInPlace();
    // What the boxes' rows and buttons depend on; progress values left out.
    QString structure() const;
    // What the summary strip's buttons depend on; changing alone, it
    // replaces only the strip.
    QString stripStructure() const;
    // The strip's tally, counted once a redraw (a playlist of thousands
    // counts every entry).
    ActivityCounts m_counts;
    DownloadSummaryStrip* makeStrip(const QList<DownloadActivitySection::BatchGroup>& groups);
    void replaceStrip();
    QWidget* makeQueueLine(const DownloadItem& item);
    QWidget* makeFileLine(const FileDownloadItem& file);

    struct Folding {
        bool expanded = true;
        bool showAll = false;
    };

    DownloadActivitySection& m_section;
    QVBoxLayout* m_layout;
    QPointer<QORCard> m_inProgress;
    QPointer<QORCard> m_recent;
    // What the in-place update reaches, kept by key instead of searched for.
    QPointer<DownloadSummaryStrip> m_strip;
    QHash<QString, QPointer<DownloadGroupRow>> m_groupRows;
    QHash<QString, QPointer<QWidget>> m_lines;
    QHash<QString, Folding> m_folding;
    QString m_structure;
    QString m_stripStructure;
    QTimer* m_redrawTimer;
    QElapsedTimer m_lastRedraw;
};
