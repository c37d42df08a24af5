#pragma once
#include "Downloads/Activity/DownloadChoices.h"
#include "Downloads/DownloadRouting.h"
#include "Downloads/LinkProbe.h"
#include "Downloads/YTDLPPlaylistService.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class AppSettings;
class FileDownloadManager;
class MainViewModel;
class QueueViewModel;

// What happens between the Downloads page's link field and a started
// download: the text becomes links, each goes to the file download manager
// or the download queue (after a probe where its form does not tell), a lone
// playlist goes to the playlist options sheet, and text files are imported.
// Lives on the GUI thread; the page view shows its state and forwards input.
class LinkSubmission : public QObject {
    Q_OBJECT
public:
    using ProbeResult = std::optional<LinkProbe::Result>;
    // Asks a server whether a link serves a file; the answer comes back on the GUI thread.
    using Prober = std::function<void(const QUrl&, double timeoutSeconds, std::function<void(ProbeResult)>)>;

    static constexpr double probeTimeout = 5.0;
    static constexpr double playlistCheckTimeout = 3.0;

    LinkSubmission(MainViewModel& model, QueueViewModel& queue, FileDownloadManager& files, AppSettings& settings,
                   QObject* parent = nullptr);

    QString urlText() const { return m_urlText; }
    // Replaces the field's text and re-reads its links.
    void setUrlText(const QString& text);
    std::optional<QString> inputError() const { return m_inputError; }
    QStringList links() const { return m_links; }
    bool isProbing() const { return m_probing; }

    QString currentLink() const;
    QList<DownloadRouting::Target> targets() const;
    int mediaPageCount() const;

    void linkTextChanged();
    void download();
    void submitLinks();
    void probeMediaLinks(const QStringList& links, std::function<void(QHash<QString, LinkProbe::Result>)> done);
    void probeThenDownload(const QUrl& url);
    void downloadMediaPage();
    void handlePlaylistCheck(const YTDLPPlaylistService::Result& result, const QString& link);
    void startPlaylistDownload();
    // The chosen files of the Import… panel, in the panel's order.
    void importLinks(const QStringList& paths);

    DownloadChoices currentChoices(bool includePlaylist) const;
    QString downloadButtonTitle() const;
    bool canDownload() const;

    // Text of an imported file: UTF-8, else UTF-16 when it starts with a
    // byte-order mark, else Latin-1.
    static QString decodeText(const QByteArray& bytes);

    void setProber(Prober prober) { m_prober = std::move(prober); }

Q_SIGNALS:
    void changed();

private:
    void setInputError(std::optional<QString> message);
    void setProbing(bool probing);
    bool enqueueFile(const QUrl& url, const std::optional<QString>& filename, const std::optional<QUuid>& batchID);
    void queueSingle(const QString& link);
    void showSheetWhileChecking();

    MainViewModel& m_model;
    QueueViewModel& m_queue;
    FileDownloadManager& m_files;
    AppSettings& m_settings;
    Prober m_prober;

    QString m_urlText;
    std::optional<QString> m_inputError;
    QStringList m_links;
    bool m_probing = false;
    // The playlist check of a submitted link: after the short check's time
    // the sheet shows it loading.
    QTimer m_checkTimer;
    QString m_checkedLink;
    bool m_sheetWhileChecking = false;
};
