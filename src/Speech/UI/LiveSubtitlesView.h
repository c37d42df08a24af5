#pragma once
#include "OS/DeferredCall.h"
#include "Speech/LiveSubtitleSession.h"

#include <QDateTime>
#include <QWidget>

#include <expected>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QORButton;
class QORCard;
class QORLabel;
class QVBoxLayout;
class ModelPicker;
class ModelRationale;

// The Live page: captions whatever this computer is playing, shows what is
// being said, and saves the session as SRT and text. The session goes on
// while other pages are shown; the page only shows and drives it.
class LiveSubtitlesView : public QWidget {
    Q_OBJECT
public:
    static inline const QString lastSaveDirectoryKey = QStringLiteral("subtitles.lastSaveDirectory");

    // Over `session`, which outlives the page; gives it the overlay window when it has none.
    explicit LiveSubtitlesView(LiveSubtitleSession& session, QWidget* parent = nullptr);

    LiveSubtitleSession& session() const { return m_session; }

    // "12 lines · 3 silent · 1 skipped": lines always, the others above 0 only.
    QString counterSummary() const;
    // Puts the caption window back at the bottom of the screen under the pointer.
    void resetOverlayPosition();
    // The save dialog, then the session's save; the outcome goes to the result line.
    void saveSession();
    void revealSavedFile();
    // "live-captions <date and time in the user's locale>.srt".
    static QString defaultSaveName(const QDateTime& now = QDateTime::currentDateTime());
    // The folder of the last save, when something is still there.
    static std::optional<QString> lastSaveDirectory();
    static void setLastSaveDirectory(const std::optional<QString>& folder, QObject* context = nullptr,
                                     std::function<void(bool written)> done = {});

    // Asks for the file to save to (proposed name, folder to open in or empty);
    // nothing when cancelled. Tests put their own in place of the dialog.
    std::function<std::optional<QString>(QWidget* parent, const QString& proposedName, const QString& folder)>
        chooseSaveLocation;

    // A save is being written (on a worker); Save waits for it.
    bool isSaving() const { return m_saving; }
    std::optional<QString> saveMessage() const { return m_saveMessage; }
    bool saveFailed() const { return m_saveFailed; }
    std::optional<QString> savedURL() const { return m_savedURL; }

private:
    void savedSession(const QString& chosen, const std::expected<LiveSubtitleSession::SavedFiles, QString>& saved);
    void scheduleRefresh();
    void refresh();
    void setCounterText(const QString& text);
    QWidget* buildCaptionsCard();
    QWidget* buildNowSayingCard();
    QWidget* buildSaveCard();
    QWidget* buildPrivacyNote();

    LiveSubtitleSession& m_session;
    os::DeferredCall m_refreshLater{this, [this] { refresh(); }};
    std::optional<QString> m_saveMessage;
    bool m_saving = false;
    bool m_saveFailed = false;
    std::optional<QString> m_savedURL;
    std::optional<QString> m_overlayMessage;

    QComboBox* m_language = nullptr;
    QCheckBox* m_translate = nullptr;
    ModelPicker* m_modelPicker = nullptr;
    ModelRationale* m_rationale = nullptr;
    QORButton* m_setUpModel = nullptr;
    QORButton* m_start = nullptr;
    QORButton* m_stop = nullptr;
    QORButton* m_overlayToggle = nullptr;
    QORButton* m_lockToggle = nullptr;
    QWidget* m_indicator = nullptr;
    QORLabel* m_counters = nullptr;
    QORLabel* m_status = nullptr;
    QORLabel* m_error = nullptr;

    QORCard* m_nowSaying = nullptr;
    QORLabel* m_waiting = nullptr;
    QList<QORLabel*> m_lines;

    QORCard* m_saveCard = nullptr;
    QWidget* m_autosaveBox = nullptr;
    QORLabel* m_autosavePath = nullptr;
    QORLabel* m_autosaveError = nullptr;
    QDoubleSpinBox* m_shift = nullptr;
    QORButton* m_resetShift = nullptr;
    QORLabel* m_span = nullptr;
    QWidget* m_skippedBox = nullptr;
    QORLabel* m_skippedText = nullptr;
    QORLabel* m_lineCount = nullptr;
    QORButton* m_reveal = nullptr;
    QORLabel* m_saveResult = nullptr;
    QORButton* m_saveButton = nullptr;
};
