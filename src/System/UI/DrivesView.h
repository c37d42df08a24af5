#pragma once
#include "SharedUI/QORKeyedRows.h"
#include "System/DriveHealth.h"
#include "System/StorageSnapshot.h"
#include <QHash>
#include <QUuid>
#include <QWidget>

#include <optional>

class DrivesModel;
class DriveRow;
class QORLabel;
class QVBoxLayout;

// The System workspace's Drives page: the mounted drives with their space,
// format, connection and health findings, and the connection history. It
// owns its model and refreshes it each time it is shown.
class DrivesView : public QWidget {
    Q_OBJECT
public:
    explicit DrivesView(QWidget* parent = nullptr);
    // A page over a model made elsewhere (tests); the page does not own it.
    explicit DrivesView(DrivesModel* model, QWidget* parent = nullptr);

    DrivesModel& model() const { return *m_model; }
    std::optional<QString> expandedDriveID() const { return m_expanded; }
    void setExpandedDriveID(std::optional<QString> id);
    // The drives with the one holding `homePath` showing the given reading.
    static QList<DriveInfo> withHomeReading(QList<DriveInfo> drives, const std::optional<StorageSnapshot>& home,
                                            const QString& homePath);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refreshView();

    DrivesModel* m_model;
    std::optional<QString> m_expanded;
    QWidget* m_banner = nullptr;
    QORLabel* m_bannerText = nullptr;
    QWidget* m_reading = nullptr;
    std::optional<QORKeyedRows<DriveRow>> m_rows;
    QORLabel* m_disksleep = nullptr;
    QORLabel* m_status = nullptr;
    QORLabel* m_noEvents = nullptr;
    QWidget* m_eventsBox = nullptr;
    QVBoxLayout* m_eventRows = nullptr;
    QHash<QUuid, QWidget*> m_eventRowByID;
    QORLabel* m_olderEntries = nullptr;
};
