#pragma once
#include "SharedUI/QORBinding.h"

#include <QList>
#include <QString>
#include <QWidget>

struct QORSegment {
    QString id;
    QString title;
    bool operator==(const QORSegment&) const = default;
};

// The strip of pill buttons that switches between the pages of a workspace,
// with caller content at its right end. With fewer than two segments it draws
// nothing and takes no space. The selection belongs to the caller.
class QORSegmentBar : public QWidget {
    Q_OBJECT
public:
    QORSegmentBar(const QList<QORSegment>& segments, QORBinding<QString> selection, QWidget* trailing = nullptr,
                  QWidget* parent = nullptr);

    static bool isShown(qsizetype segmentCount) { return segmentCount > 1; }

    const QList<QORSegment>& segments() const { return m_segments; }
    void selectionChanged();
    QList<QWidget*> pills() const { return m_pills; }

    void setVisible(bool visible) override;

private:
    QList<QORSegment> m_segments;
    QORBinding<QString> m_selection;
    QList<QWidget*> m_pills;
};
