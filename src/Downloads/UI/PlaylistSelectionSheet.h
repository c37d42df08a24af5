#pragma once
#include <QDialog>

#include <functional>

class AppSettings;
class MainViewModel;
class QCheckBox;
class QLineEdit;
class QORButton;
class QVBoxLayout;
struct PlaylistItem;

// "Playlist Options": the entries of a playlist link as the page model loads
// them, the folder name, numbering and prefix with a live preview of each
// entry's name, and the start or cancel of the download. Keeps no state of
// its own: every choice lives in the page model or the settings.
class PlaylistSelectionSheet : public QDialog {
    Q_OBJECT
public:
    PlaylistSelectionSheet(MainViewModel& model, AppSettings& settings, std::function<void()> onStartDownload,
                           QWidget* parent = nullptr);

    QString previewName(const PlaylistItem& item) const;
    void setAllSelected(bool selected);

    // For the page and tests.
    void cancel();
    void downloadPlaylist();
    QORButton* downloadButton() const { return m_download; }

private:
    void refresh();
    void rebuildEntryArea();

    enum class Area { none, loading, error, list, empty };

    MainViewModel& m_model;
    class EntryModel;
    EntryModel* m_entries;
    AppSettings& m_settings;
    std::function<void()> m_onStartDownload;
    QLineEdit* m_folder;
    QCheckBox* m_numbers;
    QLineEdit* m_prefix;
    QVBoxLayout* m_entryArea;
    QWidget* m_entryContent = nullptr;
    QORButton* m_download;
    Area m_area = Area::none;
    QString m_shownError;
    QList<QUuid> m_shownIDs;
};
