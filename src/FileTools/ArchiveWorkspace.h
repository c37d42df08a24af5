#pragma once
#include "FileTools/ArchiveService.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

class CapabilityStateStore;

struct ArchiveReport {
    enum class Kind { created, extracted, failed };
    Kind kind = Kind::failed;
    QString message;
    std::optional<QString> outputPath;

    bool operator==(const ArchiveReport&) const = default;
};

struct ArchiveHistoryItem {
    QUuid id;
    QString archiveName;
    QString destination;
    qsizetype fileCount = 0;
    QDateTime at;

    bool operator==(const ArchiveHistoryItem&) const = default;
};

// The model behind the Archives page: the files gathered for a new archive,
// the archive open for preview, the running operation and the outcome of the
// last one. Lives on the GUI thread; the archive programs run on a worker.
class ArchiveWorkspace : public QObject {
    Q_OBJECT
public:
    explicit ArchiveWorkspace(QObject* parent = nullptr);
    ~ArchiveWorkspace() override;

    // The one workspace kept in the store for the application's lifetime.
    static std::shared_ptr<ArchiveWorkspace> lookup(CapabilityStateStore& store);

    const QStringList& inputs() const { return m_inputs; }
    // Whether a staged input is a folder; learnt on a worker after it is
    // added (false until then).
    bool isFolderInput(const QString& path) const { return m_folderInputs.contains(path); }
    ArchiveFormat format() const { return m_format; }
    void setFormat(ArchiveFormat format);
    const std::optional<QString>& openedArchive() const { return m_openedArchive; }
    const QList<ArchiveEntry>& previewEntries() const { return m_previewEntries; }
    // Entries in the whole archive; more than the preview holds when the
    // listing was cut at its limit.
    qsizetype previewTotalEntries() const { return m_previewTotalEntries; }
    bool isPreviewCut() const { return m_previewTotalEntries > m_previewEntries.size(); }
    bool isBusy() const { return m_busy; }
    const std::optional<QString>& progressText() const { return m_progressText; }
    const std::optional<ArchiveReport>& lastReport() const { return m_lastReport; }
    void setLastReport(std::optional<ArchiveReport> report);
    const QList<ArchiveHistoryItem>& history() const { return m_history; }
    void clearHistory();
    // Empties the staged list and the banner together.
    void clearInputs();

    // Which side the page last showed, so coming back to it finds the open
    // archive rather than the create side.
    bool showsOpenedArchive() const { return m_showsOpenedArchive; }
    void setShowsOpenedArchive(bool shows) { m_showsOpenedArchive = shows; }

    bool canCreate() const;
    bool canExtract() const;
    QString openedArchiveName() const;
    qsizetype extractableFileCount() const;
    QString suggestedArchiveName() const;

    void addInputs(const QStringList& paths);
    void removeInput(const QString& path);
    void closeArchive();
    void openArchive(const QString& archive);
    void createArchive(const QString& output);
    void extract(const QString& folder);
    // Stops every running archive program.
    void cancel();

    // The end of the report of an extraction that changed names for the drive.
    static QString renamedNote(const ArchiveService::Renames& renamed);
    static QString message(const ArchiveServiceError& error);

Q_SIGNALS:
    void inputsChanged();
    void formatChanged();
    void previewChanged();
    void busyChanged();
    void progressChanged();
    void reportChanged();
    void historyChanged();
    // Every operation ends with this, after its state is set.
    void operationFinished();

private:
    // Each operation has its own token; the workspace is busy while any runs.
    std::shared_ptr<ArchiveCancelToken> begin(const QString& progress);
    void end(const std::shared_ptr<ArchiveCancelToken>& token);
    void showProgressLine(const QString& line);
    void showLatestProgress(quint64 round);
    void learnFolders(const QStringList& paths);

    QStringList m_inputs;
    QSet<QString> m_folderInputs;
    ArchiveFormat m_format = ArchiveFormat::zip;
    std::optional<QString> m_openedArchive;
    bool m_showsOpenedArchive = false;
    QList<ArchiveEntry> m_previewEntries;
    qsizetype m_previewTotalEntries = 0;
    qsizetype m_previewTotalFiles = 0;
    quint64 m_openGeneration = 0; // only the latest opening fills the preview
    bool m_busy = false;
    std::optional<QString> m_progressText;
    // The newest tool line not yet shown. A tool may print hundreds of
    // thousands of lines: the page shows the latest about ten times a second.
    struct ProgressMailbox {
        QMutex lock;
        QString latest;
        bool posted = false;
        // Bumped by each new operation: a pause left over from the last one
        // does not hold back the first line of this one.
        quint64 round = 0;
    };
    std::shared_ptr<ProgressMailbox> m_progressMailbox = std::make_shared<ProgressMailbox>();
    std::optional<ArchiveReport> m_lastReport;
    QList<ArchiveHistoryItem> m_history;
    std::vector<std::shared_ptr<ArchiveCancelToken>> m_running;
};
