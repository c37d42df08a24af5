#pragma once
#include <QWidget>

class QORLabel;
class TelemetryHub;
struct TelemetrySnapshot;

// The System workspace's Overview page: the live readings of the telemetry
// hub and the capacity of the home volume.
class SystemView : public QWidget {
    Q_OBJECT
public:
    explicit SystemView(TelemetryHub& telemetry, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applySnapshot(const TelemetrySnapshot& snapshot);
    void readStorage();

    QORLabel* m_cpu;
    QORLabel* m_memory;
    QORLabel* m_download;
    QORLabel* m_upload;
    QORLabel* m_storage;
};
