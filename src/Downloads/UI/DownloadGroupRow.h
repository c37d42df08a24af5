#pragma once
#include "Downloads/Activity/ActivityEntry.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ActivityEntriesModel;
class ActivityListedRows;
class ActivityRowsView;
class LinearProgress;
class QORLabel;
class QPushButton;
class QVBoxLayout;

// One group of activity rows (a batch, or the entries of one playlist) as a
// foldable card: a header with the group's progress and group actions, and
// the group's numbered rows with per-row actions. A button is drawn only for
// an action that was given. The two folding flags belong to the row on screen.
// The rows are a list model shown through a delegate: a group of thousands
// costs a handful of widgets, and a changed row repaints alone.
class DownloadGroupRow : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using RowAction = std::function<void(const ActivityEntry&)>;

    struct Actions {
        Action cancelGroup;
        Action retryFailed;
        Action clear;
        RowAction retry;
        RowAction cancel;
        RowAction fix;
    };

    static constexpr int rowLimit = 8;

    // Rows of the group's own, updated through updateValues.
    DownloadGroupRow(const QString& systemImage, const QString& title, const QString& note,
                     const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft, Actions actions,
                     bool expanded = true, bool showAll = false, QWidget* parent = nullptr);
    // Rows kept elsewhere (with the queue), updated there in place.
    DownloadGroupRow(const QString& systemImage, const QString& title, const QString& note,
                     ActivityEntriesModel* rows, const std::optional<QString>& timeLeft, Actions actions,
                     bool expanded = true, bool showAll = false, QWidget* parent = nullptr);
    ~DownloadGroupRow() override;

    bool isExpanded() const { return m_expanded; }
    bool showsAll() const { return m_showAll; }
    void setExpanded(bool expanded);
    void setShowAll(bool showAll);

    // The group's own rows now; rows whose values changed repaint alone.
    void updateValues(const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft);
    // The header (progress, status, buttons) from the rows as they are now.
    void updateHeader(const std::optional<QString>& timeLeft);

    // The rows listed now, as the view shows them (none while folded).
    ActivityListedRows* listedRows() const { return m_listed; }
    ActivityRowsView* rowsView() const { return m_view; }
    ActivityEntriesModel* rows() const;

    // "%02d": 1 becomes "01", 123 stays "123".
    static QString rowNumber(int number);

Q_SIGNALS:
    // The user folded or unfolded the group, or switched between all and fewer rows.
    void foldingChanged(bool expanded, bool showAll);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build(const QString& systemImage, const QString& title, const QString& note,
               const std::optional<QString>& timeLeft);
    void showRows();
    void updateToggle();
    QString statusText(const ActivityCounts& counts, const std::optional<QString>& timeLeft) const;
    void showHeaderButtons(const ActivityCounts& counts);

    QPointer<ActivityEntriesModel> m_rowsModel;
    Actions m_actions;
    bool m_expanded;
    bool m_showAll;
    QWidget* m_chevron = nullptr;
    QWidget* m_rows = nullptr;
    ActivityRowsView* m_view = nullptr;
    ActivityListedRows* m_listed = nullptr;
    QPushButton* m_toggle = nullptr;
    QVBoxLayout* m_column = nullptr;
    LinearProgress* m_groupBar = nullptr;
    QORLabel* m_groupStatus = nullptr;
    QWidget* m_retryFailedButton = nullptr;
    QWidget* m_cancelButton = nullptr;
    QWidget* m_clearButton = nullptr;
};
