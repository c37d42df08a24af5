#pragma once
#include "Tools/ManagedTool.h"

#include <QHash>
#include <QList>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

// One status row per managed tool: where it was found, whether the speech
// model is present, whether yt-dlp is too old, and the progress or failure of
// an installation. Lives on the GUI thread.
class ToolSetupModel : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { found, outdated, unavailable, downloading, failed, missing };
        Kind kind = Kind::missing;
        QString path;    // found, outdated
        QString source;  // found, outdated
        QString version; // outdated
        int ageDays = 0; // outdated
        QString text;    // unavailable, failed
        double fraction = 0; // downloading

        static Status found(const QString& path, const QString& source)
        {
            Status s;
            s.kind = Kind::found;
            s.path = path;
            s.source = source;
            return s;
        }
        static Status outdated(const QString& path, const QString& source, const QString& version, int ageDays)
        {
            Status s = found(path, source);
            s.kind = Kind::outdated;
            s.version = version;
            s.ageDays = ageDays;
            return s;
        }
        static Status unavailable(const QString& text) { return withText(Kind::unavailable, text); }
        static Status downloading(double fraction)
        {
            Status s;
            s.kind = Kind::downloading;
            s.fraction = fraction;
            return s;
        }
        static Status failed(const QString& text) { return withText(Kind::failed, text); }
        static Status missing() { return {}; }
        static Status withText(Kind kind, const QString& text)
        {
            Status s;
            s.kind = kind;
            s.text = text;
            return s;
        }
        bool operator==(const Status&) const = default;
    };

    struct Row {
        ManagedTool tool;
        Status status;
        bool operator==(const Row&) const = default;
    };

    // Moves old speech models into the folder in use (given the folder and a
    // progress callback; runs on a worker thread).
    using Migration = std::function<std::expected<int, QString>(
        const QString& modelsRoot, const std::function<void(qint64 done, qint64 total)>& progress)>;

    // A fresh model: refreshes, and moves old speech models into place once
    // on a worker (`migration`, or the speech models' own when empty), then
    // refreshes again.
    explicit ToolSetupModel(QObject* parent = nullptr, Migration migration = {});
    ~ToolSetupModel() override;
    static ToolSetupModel& shared();

    const QList<Row>& rows() const { return m_rows; }
    bool isBusy() const { return m_busy; }
    bool hasMissingTools() const;
    // Old speech models are being moved into the folder in use.
    bool isMigrating() const { return m_migrating; }
    // Bytes moved so far and in all, while migrating.
    std::pair<qint64, qint64> migrationProgress() const;
    // Why that move stopped part-way, once it has.
    std::optional<QString> migrationProblem() const { return m_migrationProblem; }
    // The short version a found tool reports ("5.1.6-0+deb12u1"); empty until
    // its probe has answered, or when it reports none.
    QString versionOf(const QString& toolID) const;
    // The tool is found but its verdict waits for its version (yt-dlp's
    // age): views show it as being checked, neither fine nor out of date.
    bool isCheckingVersion(const QString& toolID) const;

    // Rebuilds every row (a running installation keeps its progress row) and
    // starts the version probes, including the yt-dlp age check. While the
    // start-up is held (os::StartupHold) the probes wait for its release,
    // so no tool is started while the first window is being drawn.
    void refresh();
    // Where the tool is, by looking for it; says nothing of its version.
    static Status status(const ManagedTool& tool);
    // The one verdict on a tool that was looked for (`located`, from
    // status()) once its version is known: a dated version too old to work
    // makes it `outdated`. Every view that shows a tool's state shows what
    // this gives, through rows().
    static Status verdict(const ManagedTool& tool, const Status& located, const std::optional<QString>& versionLine,
                          const QDateTime& now);
    // How much installing `tool` downloads, where that is known ahead (the
    // speech model's size); nothing otherwise.
    static std::optional<qint64> approximateDownloadBytes(const ManagedTool& tool);
    // The rows that are out of date, each with its version note.
    QList<std::pair<ManagedTool, QString>> outdatedTools() const;
    static QString modelSourceLabel(const QString& modelFile);

    void install(const QString& toolID);
    void updateProgress(const QString& toolID, double fraction);
    void installMissing();
    void updateAll();

    // The first non-empty line `program args` prints when it exits with 0;
    // nothing otherwise. `done` runs on `context`'s thread.
    static void reportedVersion(const QString& program, const QStringList& args, QObject* context,
                                std::function<void(std::optional<QString>)> done);
    static QString versionNote(const QString& version, int ageDays);
    // "ffmpeg version 5.1.6 Copyright…" → "5.1.6"; "rclone v1.60.1" → "v1.60.1".
    static QString shortVersion(const QString& line);

Q_SIGNALS:
    void rowsChanged();
    void busyChanged(bool busy);
    // The move of old speech models went on or ended.
    void migrationChanged();

private:
    void startMigration(Migration migration);
    void setRows(QList<Row> rows);
    void setBusy(bool busy);
    void updateBusy();
    int indexOf(const QString& toolID) const;
    void probeVersions();
    void scheduleProbes();
    void applyVersion(const QString& toolID, const QString& path, const std::optional<QString>& line);

    QList<Row> m_rows;
    bool m_busy = false;
    bool m_migrating = false;
    std::optional<QString> m_migrationProblem;
    // Written by the migration's worker, read here.
    std::shared_ptr<std::atomic<qint64>> m_migrationDone = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<qint64>> m_migrationTotal = std::make_shared<std::atomic<qint64>>(0);
    QSet<QString> m_installing;
    // What a tool's version probe found, and of which file: a refresh that
    // finds the same file gives its verdict at once instead of a bare
    // "found" until the probe answers again.
    struct ProbedVersion {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        QString line;
    };
    // Tool id → its last answered probe.
    QHash<QString, ProbedVersion> m_versions;
    quint64 m_generation = 0;
    // Probes are waiting for the start-up hold's release.
    bool m_probesWaiting = false;
};
