#pragma once
#include <QMetaType>
#include <QUuid>

// One page of the working document: a reference to page `sourceIndex` of the
// opened file kept under `sourceID`, turned by `rotation` degrees on top of
// that page's own rotation. It carries no page content, so the same source
// page may stand in the list several times, each entry with its own turn.
struct PDFPageItem {
    QUuid id;          // identity in the working list; never reused
    QUuid sourceID;    // key of the opened file in the workspace's sources
    qint64 sourceIndex = 0;
    qint64 rotation = 0; // 0, 90, 180 or 270 after any rotate

    friend bool operator==(const PDFPageItem&, const PDFPageItem&) = default;
};
