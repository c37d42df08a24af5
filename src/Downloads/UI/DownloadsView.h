#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;
class AppSettings;
class DownloadActivitySection;
class DownloadActivitySectionView;
class FileDownloadManager;
class LinkSubmission;
class MainViewModel;
class PlaylistSelectionSheet;
class QueueViewModel;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QAbstractButton;
class QPushButton;
class QScrollArea;
class QORButton;
class QORLabel;
class SymbolView;

// The Downloads page: the link card (field, Paste, Import…, Clear, what the
// links will become, format and quality, Download, the download folder), the
// activity of the queue and the file download manager, and the notice.
class DownloadsView : public QWidget {
    Q_OBJECT
public:
    // Where the open panels come from; tests give paths directly.
    struct Panels {
        std::function<std::optional<QString>(QWidget* parent, const QString& start)> chooseFolder;
        std::function<QStringList(QWidget* parent)> chooseTextFiles;
    };

    DownloadsView(AppSettings& settings, QueueViewModel& queue, QWidget* parent = nullptr);
    DownloadsView(AppSettings& settings, QueueViewModel& queue, FileDownloadManager& files, QWidget* parent = nullptr);
    ~DownloadsView() override;

    MainViewModel& viewModel() const { return *m_model; }
    LinkSubmission& submission() const { return *m_submission; }
    void setPanels(Panels panels) { m_panels = std::move(panels); }

    void chooseFolder();
    void importLinks();
    void pasteFromClipboard();
    void clearLinks();

    // For tests and the screenshot.
    QPlainTextEdit* linkField() const { return m_field; }
    QORButton* downloadButton() const { return m_download; }
    DownloadActivitySectionView* activityView() const { return m_activity; }
    PlaylistSelectionSheet* playlistSheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Leaving the page ends a playlist listing still running.
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();
    // The activity boxes show once anything was downloaded. The queue and the
    // file manager report every output line; this is all they change here.
    void showActivity();
    void syncSheet();
    void fitFieldHeight();

    AppSettings& m_settings;
    QueueViewModel& m_queue;
    FileDownloadManager& m_files;
    MainViewModel* m_model;
    LinkSubmission* m_submission;
    DownloadActivitySection* m_section;
    Panels m_panels;

    QPlainTextEdit* m_field = nullptr;
    QORButton* m_clear = nullptr;
    QWidget* m_statusRow = nullptr;
    SymbolView* m_statusSymbol = nullptr;
    QORLabel* m_statusText = nullptr;
    QWidget* m_mediaRow = nullptr;
    QAbstractButton* m_videoMode = nullptr;
    QAbstractButton* m_audioMode = nullptr;
    QComboBox* m_quality = nullptr;
    QWidget* m_playlistNotice = nullptr;
    QORButton* m_download = nullptr;
    QWidget* m_probingRow = nullptr;
    QWidget* m_playlistCheckRow = nullptr;
    QPushButton* m_folderButton = nullptr;
    QORLabel* m_folderText = nullptr;
    QORLabel* m_error = nullptr;
    QScrollArea* m_activityScroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    int m_spacerIndex = 0;
    DownloadActivitySectionView* m_activity = nullptr;
    QPointer<PlaylistSelectionSheet> m_sheet;
};
