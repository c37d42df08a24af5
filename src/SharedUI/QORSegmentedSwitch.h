#pragma once
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

// A segmented picker inside a page: adjoining options on a rounded track, the
// chosen one raised in the accent colour; exactly one is always chosen.
// (QORSegmentBar is the strip that switches a workspace's pages.) Colours are
// read when painting, so it follows a change of appearance. The caller gives
// the height with setFixedHeight(); the options fill it.
class QORSegmentedSwitch : public QWidget {
    Q_OBJECT
public:
    explicit QORSegmentedSwitch(const QStringList& titles, QWidget* parent = nullptr);

    int currentIndex() const;
    // Chooses an option without emitting activated().
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const;

Q_SIGNALS:
    // The user chose the option at `index`.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
};
