#pragma once
#include "FileTools/RenamePreview.h"

#include <QObject>
#include <QStringList>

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
    // Empties the list, then drops the report. Nothing on disk changes.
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

    QList<RenamePreviewRow> preview() const;
    qsizetype readyCount() const;

    // Starts renaming the ready rows; does nothing while a rename runs.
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
    // After the list and the report of an apply are in place.
    void applyFinished();

private:
    void finishApply(const RenameReport& report);
    void startNextAddition();
    void appendFiles(const QStringList& files);

    QList<QStringList> m_pendingAdds; // the first one runs
    qsizetype m_addingFound = 0;

    QStringList m_urls;
    RenameOptions m_options;
    std::optional<RenameReport> m_lastReport;
    bool m_applying = false;
    qsizetype m_done = 0;
    qsizetype m_total = 0;
};
