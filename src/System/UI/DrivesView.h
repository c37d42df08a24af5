#pragma once
#include <QWidget>

// The System workspace's Drives page: the mounted volumes with their capacity.
class DrivesView : public QWidget {
    Q_OBJECT
public:
    explicit DrivesView(QWidget* parent = nullptr);
};
