#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupOutcome.h"
#include "Backup/Runs/BackupProgress.h"
#include "Backup/Runs/BackupSchedule.h"
#include "Backup/Sources/BackupAccessState.h"
#include "Backup/UI/BackupSurface.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class BackupAccessRow;
class BackupPreRunCheckRow;
class BackupScheduleProblemRow;
class LinearBar;
class QLabel;
class QORButton;
class QORLabel;
class QTimer;
class SymbolView;
namespace BackupSourcesWidgets {
class Panel;
}

// One saved backup job on the Backup page: its name, route and status chip,
// the live progress of a run or what the last run did against what the last
// scan expected, notices, and the buttons. The page works out every value and
// hands in the actions; the card only decides what to show. It is updated in
// place: setInputs() changes texts and visibility, never rebuilds.
class BackupJobCard : public BackupSurface {
    Q_OBJECT
public:
    struct Inputs {
        BackupJob job;
        std::optional<BackupExpectation> expectation;
        std::optional<BackupOutcome> outcome;
        BackupJobStore::Health health;
        bool isRunning = false;
        BackupProgress progress;
        std::optional<QDateTime> lastActivityAt;
        bool isScheduledRun = false;
        // Running in another process that its schedule did not start (a
        // "run now" from the command line): the card cannot pause it either.
        bool isCommandLineRun = false;
        bool isQueued = false;
        bool passwordUnconfirmed = false;
        std::function<void()> onApproveDisk; // empty: no approval offered
        BackupAccessState access;
        std::function<void()> onCheckAccess; // empty: no access row
        std::optional<ScheduleProblem> scheduleProblem;
        std::function<void()> onFixSchedule;
        bool isCheckingAccess = false;
        std::function<void()> onCancelAccessCheck;
        std::function<void()> onRun;
        std::function<void()> onEdit;
        std::function<void()> onCancel;
    };

    // What the card shows for its inputs at a moment; computed afresh at
    // every update so the card holds no state of its own but one flag.
    struct Look {
        enum class Tone { accent, warning, danger, success, secondary };
        enum class RowState { absent, good, notGood };
        enum class Phase { listing, comparing, uploading };
        enum class Buttons { onSchedule, commandLine, pause, queued, checkingAccess, runAndEdit };

        struct Row {
            QString label;
            QString expected;
            QString actual;
            RowState state = RowState::absent;
            bool operator==(const Row&) const = default;
        };

        QString name;
        QString route;
        QString chip; // as given; shown upper-cased
        Tone chipTone = Tone::secondary;

        bool running = false;
        QList<Row> rows; // Runs, Covers, Skips, Took

        Phase phase = Phase::listing;
        QString phaseTitle;
        QString phaseDetail;
        std::optional<QString> elapsed; // listing and comparing, from a minute on
        int percent = 0;
        double fraction = 0;
        QString remaining;     // "… left"
        QString filesText;
        QString bytesText;
        QString rateText;
        std::optional<QString> currentFile; // "name — 40%"
        std::optional<QString> stallNotice;

        std::optional<QString> healthNotice;
        std::optional<QString> passwordWarning;
        std::optional<QString> diskApprovalText;
        bool showsScheduleProblem = false;
        bool showsAccessRow = false;
        Buttons buttons = Buttons::runAndEdit;

        bool operator==(const Look&) const = default;
    };

    static Look look(const Inputs& inputs, const QDateTime& now = QDateTime::currentDateTimeUtc());

    // The last-run time: "never", "just now", or "5 min. ago".
    static QString lastRunText(const std::optional<BackupOutcome>& outcome, const QDateTime& now);
    // The destination named in the running details.
    static QString destinationName(const BackupJob& job);

    explicit BackupJobCard(const Inputs& inputs, QWidget* parent = nullptr);
    ~BackupJobCard() override;

    const Inputs& inputs() const { return m_inputs; }
    const Look& currentLook() const { return m_look; }
    void setInputs(const Inputs& inputs);

    // For tests and the page: the visible button with this text, if any.
    QORButton* button(const QString& text) const;
    // The disk-approval confirmation; a test may answer it without a dialog.
    std::function<bool(QWidget* parent, const QString& title, const QString& message)> confirmDisk;

private:
    void build();
    void apply();
    void askToApproveDisk();

    Inputs m_inputs;
    Look m_look;
    QTimer* m_stallTimer;

    QORLabel* m_name = nullptr;
    QORLabel* m_route = nullptr;
    QORLabel* m_chip = nullptr;
    QWidget* m_table = nullptr;
    QList<QORLabel*> m_expectedCells;
    QList<QORLabel*> m_actualCells;
    QWidget* m_running = nullptr;
    QWidget* m_phaseRow = nullptr;
    QORLabel* m_phaseTitle = nullptr;
    QORLabel* m_phaseDetail = nullptr;
    QORLabel* m_elapsed = nullptr;
    QWidget* m_upload = nullptr;
    QORLabel* m_percent = nullptr;
    QORLabel* m_remaining = nullptr;
    LinearBar* m_bar = nullptr;
    QORLabel* m_files = nullptr;
    QORLabel* m_bytes = nullptr;
    QORLabel* m_rate = nullptr;
    QWidget* m_currentFileRow = nullptr;
    QORLabel* m_currentFile = nullptr;
    QWidget* m_stallRow = nullptr;
    QORLabel* m_stallText = nullptr;
    QWidget* m_healthRow = nullptr;
    QORLabel* m_healthText = nullptr;
    QWidget* m_passwordWidget = nullptr;
    QORLabel* m_passwordText = nullptr;
    QWidget* m_diskWidget = nullptr;
    QORLabel* m_diskText = nullptr;
    BackupScheduleProblemRow* m_problemRow = nullptr;
    BackupAccessRow* m_accessRow = nullptr;
    QWidget* m_scheduleText = nullptr;
    QWidget* m_commandLineText = nullptr;
    QORButton* m_pause = nullptr;
    QORLabel* m_queuedText = nullptr;
    QORButton* m_cancel = nullptr;
    BackupPreRunCheckRow* m_checkRow = nullptr;
    QORButton* m_run = nullptr;
    QORButton* m_edit = nullptr;
    bool m_confirmingDisk = false;
};
