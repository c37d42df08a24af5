#pragma once
#include <QHash>
#include <QPointer>
#include <QWidget>

class DownloadActivitySection;
class QORCard;
class QVBoxLayout;
struct DownloadItem;
struct FileDownloadItem;

// The Downloads page's two activity boxes, "In Progress" and "Recent", drawn
// from the activity section and rebuilt after every change of the queue or the
// file download manager (coalesced, so a button's own action never deletes it
// while it is being clicked). Draws nothing when both boxes are empty.
class DownloadActivitySectionView : public QWidget {
    Q_OBJECT
public:
    explicit DownloadActivitySectionView(DownloadActivitySection& section, QWidget* parent = nullptr);

    // Rebuilds now instead of at the next turn of the event loop.
    void rebuild();

private:
    void scheduleRebuild();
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
    QHash<QString, Folding> m_folding;
    bool m_pending = false;
};
