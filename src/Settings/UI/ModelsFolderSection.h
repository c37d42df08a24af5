#pragma once
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QORButton;
class QORLabel;
class QProgressBar;
class ToolSetupModel;

// Where speech models live: the folder, what it holds, a way to change it,
// and the offer to move the models left in the old folder. The move runs on
// a worker thread and shows its progress in gigabytes.
class ModelsFolderSection : public QWidget {
    Q_OBJECT
public:
    struct PendingMove {
        QUuid id;
        QString from;
        QString to;
        int fileCount = 0;
        qint64 byteCount = 0;
    };
    // The platform pieces, replaceable in tests: the folder panel (given the
    // folder to start in, or none) and the move question (true: move).
    using ChooseFolder = std::function<std::optional<QString>(QWidget* parent, const std::optional<QString>& start)>;
    using ConfirmMove = std::function<bool(QWidget* parent, const QString& title, const QString& message)>;

    explicit ModelsFolderSection(ToolSetupModel& tools, QWidget* parent = nullptr);
    ~ModelsFolderSection() override;

    void setChooseFolder(ChooseFolder choose) { m_choose = std::move(choose); }
    void setConfirmMove(ConfirmMove confirm) { m_confirm = std::move(confirm); }

    void chooseModelsFolder();
    void switchFolder(const std::optional<QString>& folder);
    void performMove(const PendingMove& move);

    static QString statusLine();
    static QString moveMessage(int fileCount, qint64 byteCount);

    // Models are being moved: an offered move, or the one-time move of old
    // models that the tool model runs.
    bool isMoving() const;
    // A new folder is being written to the settings file; it is in use
    // only once that is done.
    bool isSaving() const { return m_savingFolder.has_value(); }
    std::optional<QString> problem() const { return m_problem; }
    std::optional<PendingMove> lastOffer() const { return m_lastOffer; }
    QORLabel* statusLabel() const { return m_status; }
    QORButton* useDefaultButton() const { return m_useDefault; }

Q_SIGNALS:
    void moveFinished();

private:
    void refresh();
    void showProgress(qint64 done, qint64 total);
    // Stores `folder` (none: the default) off the GUI thread; `then` runs
    // once the file holds it or the write failed.
    void saveFolder(const std::optional<QString>& folder, std::function<void(bool written)> then);
    void offerMove(const QString& from);
    void finishMove();

    ToolSetupModel& m_tools;
    ChooseFolder m_choose;
    ConfirmMove m_confirm;
    bool m_moving = false;
    std::optional<QString> m_savingFolder;
    std::optional<QString> m_problem;
    std::optional<PendingMove> m_lastOffer;
    QORLabel* m_path;
    QORLabel* m_status;
    QORButton* m_change;
    QORButton* m_useDefault;
    QProgressBar* m_progress;
    QORLabel* m_progressText;
    QWidget* m_problemRow;
    QORLabel* m_problemText;
};
