#pragma once
#include "SharedUI/QORKeyedRows.h"
#include <QHash>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QORButton;
class QORLabel;
class QVBoxLayout;
class SystemModel;
class TelemetryHub;
struct TelemetrySnapshot;
class CleanableRow;
class QORMeterBar;

// The System workspace's Overview page: live readings, the capacity of the
// home volume, and the cleanup list of caches and logs. It owns its model.
class SystemView : public QWidget {
    Q_OBJECT
public:
    explicit SystemView(TelemetryHub& telemetry, QWidget* parent = nullptr);
    // A page over a model made elsewhere (tests); the page does not own it.
    SystemView(TelemetryHub& telemetry, SystemModel* model, QWidget* parent = nullptr);

    SystemModel& model() const { return *m_model; }
    // "Cleaning…", "Clean selected" or "Clean selected · ~<size>".
    QString cleanButtonTitle() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(TelemetryHub& telemetry);
    void applySnapshot(const TelemetrySnapshot& snapshot);
    void updateStorage();
    void updateCleaner();

    SystemModel* m_model;
    QORLabel* m_cpu = nullptr;
    QORLabel* m_memory = nullptr;
    QORLabel* m_download = nullptr;
    QORLabel* m_upload = nullptr;

    QORLabel* m_storageReading = nullptr;
    QWidget* m_storageDetails = nullptr;
    QORMeterBar* m_storageBar = nullptr;
    QORLabel* m_usedLegend = nullptr;
    QORLabel* m_freeLegend = nullptr;
    QWidget* m_selectedLegend = nullptr;
    QORLabel* m_selectedLegendText = nullptr;

    QWidget* m_scanning = nullptr;
    QWidget* m_list = nullptr;
    std::optional<QORKeyedRows<CleanableRow>> m_rows;
    QORButton* m_cleanButton = nullptr;
    QORButton* m_rescanButton = nullptr;
    QORLabel* m_trashNote = nullptr;
    QORLabel* m_nothingFound = nullptr;
    QVBoxLayout* m_cleanerColumn = nullptr;
    QWidget* m_result = nullptr;
};
