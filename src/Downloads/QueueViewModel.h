#pragma once
#include "Downloads/Activity/ActivityEntriesModel.h"
#include "Downloads/BrowserSignIn.h"
#include "Downloads/DownloadItem.h"
#include "Downloads/YTDLPArgumentBuilder.h"
#include "Downloads/YTDLPService.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class AppSettings;

// The queue of media-page downloads: runs one item at a time through yt-dlp,
// retries with another browser's sign-in where that may help, and ends each
// item with a message, advice and a fix. Lives on the main thread; the page
// follows `itemsChanged` and `batchesChanged`.
class QueueViewModel : public QObject {
    Q_OBJECT
public:
    // Makes the request of one attempt from the link and the destination folder.
    using RequestMaker = std::function<DownloadRequest(const QUrl& link, const QString& folder)>;
    using InstalledBrowsers = std::function<QList<SignInBrowser>()>;
    using OpenURL = std::function<void(const QUrl&, std::optional<SignInBrowser>)>;

    // One item's sign-in attempts.
    struct SignInProgress {
        QList<SignInRoute> routes;
        int index = 0;
        bool enabled = false;
        BrowserSignIn::Evidence evidence;
        bool lastWasSignIn = false;
        bool operator==(const SignInProgress&) const = default;
    };

    static const QStringList signInWallMarkers;
    static const QStringList cookieFailureMarkers;
    static constexpr int recentOutputLimit = 40;

    explicit QueueViewModel(AppSettings& settings, QObject* parent = nullptr);
    ~QueueViewModel() override;

    const QList<DownloadItem>& items() const { return m_items; }
    const QList<DownloadBatch>& batches() const { return m_batches; }
    std::optional<DownloadItem> item(const QUuid& id) const;
    // The rows of a playlist download's entries, kept here with the queue and
    // updated in place as its lines arrive: a view of thousands of entries
    // follows one changed row at a time. Null when the item has no playlist.
    ActivityEntriesModel* playlistRows(const QUuid& id);

    QUuid makeBatch();
    void enqueue(const QString& link, RequestMaker request, std::optional<QUuid> batchID = std::nullopt,
                 std::optional<PlaylistProgress> playlist = std::nullopt);
    void markBatchStarted(std::optional<QUuid> batchID);
    void cancel(const QUuid& id);
    void cancelAll();
    void retry(const QUuid& id);
    void applyFix(const QUuid& id);
    // Removes the finished items of one batch.
    void clearFinished(const QUuid& batchID);
    // Removes the finished items of every batch not in `keep`, and those without a batch.
    void clearFinished(const QSet<QUuid>& keep);
    // Removes every batch not in `keep`.
    void removeBatches(const QSet<QUuid>& keep);

    // The request of the fallback maker; fixed values stand in for missing settings.
    static DownloadRequest defaultRequest(const QUrl& link, const QString& folder, const AppSettings* settings);

    // Platform look-ups, replaceable.
    void setInstalledBrowsers(InstalledBrowsers callback) { m_installedBrowsers = std::move(callback); }
    void setOpenURL(OpenURL callback) { m_openURL = std::move(callback); }

    // For the page and tests: the sign-in record of an item and whether a run holds the slot.
    std::optional<SignInProgress> signInProgress(const QUuid& id) const;
    bool isRunning() const { return m_runningID.has_value(); }
    // The text the Full Disk Access fix opens here.
    static QUrl fullDiskAccessURL();

Q_SIGNALS:
    void itemsChanged();
    void batchesChanged();

private:
    int indexOf(const QUuid& id) const;
    // The item a line or reading of `run` is for; null for an earlier run or an item gone.
    DownloadItem* listenedItem(const QUuid& id, quint64 run);
    void updateItem(int index);
    void startNextIfIdle();
    void start(int index, const RequestMaker& maker);
    void run(const QString& folder, const QUuid& id, const RequestMaker& maker, const QUrl& link,
             DriveNames driveNames);
    void handleLine(const QString& line, const QUuid& id, quint64 run);
    void handleProgress(const YTDLPProgress& reading, const QUuid& id, quint64 run);
    void handleExit(int status, const QString& startError, const QUuid& id, quint64 run);
    void endRun(int status, const QString& startError, const QUuid& id, quint64 run);
    // Brings an item's playlist rows up to date: the two entries named when
    // the entries are the same ones, else all of them.
    void syncPlaylistRows(const QUuid& id, std::optional<int> first = std::nullopt,
                          std::optional<int> second = std::nullopt, bool all = false);
    bool shouldTryNextRoute(const QUuid& id, const QString& errorText, bool playlistStarted);
    void fail(int index, const QUuid& id, int exitCode, const QString& output);
    void removeFullDriveLeftovers();
    void dropStaleSideRecords();
    std::optional<SignInBrowser> rememberedBrowser() const;
    QList<SignInBrowser> installedBrowsers() const;

    QList<DownloadItem> m_items;
    QList<DownloadBatch> m_batches;
    std::optional<RequestMaker> m_requestBuilder;
    QHash<QUuid, RequestMaker> m_builders;
    YTDLPService* m_service = nullptr;
    QPointer<AppSettings> m_settings;
    std::optional<YTDLPService::RunningHandle> m_runningHandle;
    std::optional<QUuid> m_runningID;
    quint64 m_startToken = 0; // the latest start, whose drive probe counts
    // The run whose lines and exit still belong to its item. A cancelled run
    // keeps the slot until its process has gone, but once its item is queued
    // again, what that run still reports is stale and dropped.
    std::optional<quint64> m_listeningRun;
    QStringList m_recentOutput;
    // The files yt-dlp said it writes for the entry at hand (the formats it
    // downloads and what it merges or converts them into), however many
    // progress lines came since.
    QStringList m_entryFiles;
    // Those of entries that failed for a full drive: removed when the run ends.
    QStringList m_fullDriveLeftovers;
    QHash<QUuid, SignInProgress> m_signIn;
    QHash<QUuid, QPointer<ActivityEntriesModel>> m_playlistRows;
    InstalledBrowsers m_installedBrowsers;
    OpenURL m_openURL;
};
