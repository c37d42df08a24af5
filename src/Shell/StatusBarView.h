#pragma once
#include "System/TelemetrySnapshot.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QORStatusChip;
class TelemetryHub;
class ToolSetupModel;

// The strip at the foot of the main window: live processor, memory and
// network readings and active file downloads at the left; free space of the
// home volume, whether yt-dlp and ffmpeg are found, and the tool count at
// the right. Readings open the System workspace, the downloads chip the
// Download page.
class StatusBarView : public QWidget {
    Q_OBJECT
public:
    struct Probes {
        // Free space of the home volume; unset, the telemetry hub's reading.
        std::function<std::optional<qint64>()> freeBytes;
        std::function<bool(const QString&)> toolIsPresent; // yt-dlp, ffmpeg
        // The tools' verdicts (a found yt-dlp may be too old to work),
        // followed as they change; unset, presence alone.
        ToolSetupModel* tools = nullptr;
    };
    static Probes liveProbes();

    StatusBarView(int toolCount, std::function<void()> onOpenSystem, std::function<void()> onOpenDownloads,
                  TelemetryHub& telemetry, Probes probes = liveProbes(), QWidget* parent = nullptr);

    // Direct file downloads queued or downloading.
    void setActiveDownloadCount(int count);
    // Free space and tool presence, read once each time the bar is shown.
    void refresh();

    // Chip texts, left then right (for tests and accessibility).
    QStringList leadingTexts() const;
    QStringList trailingTexts() const;
    QList<QORStatusChip*> chips() const;

    static QString toolPresenceText(bool hasYTDLP, bool hasFFmpeg);
    // The tool chip's tooltip: the version note of an out-of-date tool.
    QString toolNote() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applySnapshot(const TelemetrySnapshot& snapshot);
    static QString freeSpaceText(qint64 bytes);

    void refreshFreeSpace();
    void refreshTools();

    Probes m_probes;
    TelemetryHub* m_telemetry = nullptr;
    std::optional<TelemetrySnapshot> m_shown; // the readings the chips show
    QORStatusChip* m_cpu;
    QORStatusChip* m_ram;
    QORStatusChip* m_network;
    QORStatusChip* m_downloads;
    QORStatusChip* m_free;
    QORStatusChip* m_tools;
    QORStatusChip* m_count;
    QWidget* m_leading;
    QWidget* m_trailing;
};
