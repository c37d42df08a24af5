#pragma once
#include "FileTools/RenamePreview.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class CapabilityStateStore;

// The model behind the Batch Rename page: the files to rename, the rules and
// the report of the last apply. Lives on the GUI thread; the renames run on
// a worker and report progress back here.
class BatchRenameDocument : public QObject {
    Q_OBJECT
public:
    explicit BatchRenameDocument(QObject* parent = nullptr);
    ~BatchRenameDocument() override;

    // The one document kept in the store for the application's lifetime.
    static std::shared_ptr<BatchRenameDocument> lookup(CapabilityStateStore& store);

    const QStringList& urls() const { return m_urls; }
    const RenameOptions& options() const { return m_options; }
    void setOptions(const RenameOptions& options);
    const std::optional<RenameReport>& lastReport() const { return m_lastReport; }
    void dismissReport();
    // Empties the list, then drops the report, and stops any folder still
    // being read: none of its files arrive afterwards. Nothing on disk changes.
    void clear();

    // Appends the files the paths stand for: a folder gives its visible
    // files (one level) in name order, paths that do not exist and
    // duplicates are dropped. The disk is read on a worker; additions land
    // in the order they were asked for.
    void addFiles(const QStringList& paths);
    bool isAdding() const { return !m_pendingAdds.isEmpty(); }
    // Files found so far by the addition under way.
    qsizetype addingFound() const { return m_addingFound; }
    // Removes every entry written differently for the same file.
    void remove(const QString& path);

    // The rows of the last preview made. A change of the list or the rules
    // makes a new one, on a worker for a long list; previewChanged follows.
    const QList<RenamePreviewRow>& preview() const { return m_preview; }
    // The preview does not yet follow the latest list or rules.
    bool isUpdatingPreview() const { return m_previewStale; }
    // The preview's rows are being checked against the names in their
    // folders (on a worker); rows whose new name another file holds when
    // their turn comes are then marked taken, as Rename would skip them.
    bool isCheckingTargets() const { return m_checkingTargets; }
    qsizetype readyCount() const;

    // Starts renaming the rows ready under the current list and rules (worked
    // out again on the worker, so a change typed just before counts); does
    // nothing while a rename runs or while folders are still being read.
    void applyRenames();
    bool isApplying() const { return m_applying; }
    qsizetype progressDone() const { return m_done; }
    qsizetype progressTotal() const { return m_total; }


Q_SIGNALS:
    void urlsChanged();
    void optionsChanged();
    void reportChanged();
    void applyingChanged();
    // An addition started or ended, or found more files.
    void addingChanged();
    void progressChanged();
    // preview() or isUpdatingPreview() changed.
    void previewChanged();
    // After the list and the report of an apply are in place.
    void applyFinished();

private:
    // Lists this long are previewed on a worker.
    static constexpr qsizetype workerPreviewRows = 500;
    void finishApply(const RenameReport& report);
    void refreshPreview();
    void checkTargets();
    void startNextAddition();
    void appendFiles(const QStringList& files);

    QList<QStringList> m_pendingAdds; // the first one runs
    qsizetype m_addingFound = 0;
    std::shared_ptr<std::atomic_bool> m_addingCancel; // of the walk under way
    quint64 m_addGeneration = 0; // bumped by clear()

    QList<RenamePreviewRow> m_preview;
    bool m_previewStale = false;
    bool m_previewRunning = false;
    bool m_checkingTargets = false;
    quint64 m_checkGeneration = 0;

    QStringList m_urls;
    RenameOptions m_options;
    std::optional<RenameReport> m_lastReport;
    bool m_applying = false;
    qsizetype m_done = 0;
    qsizetype m_total = 0;
};
