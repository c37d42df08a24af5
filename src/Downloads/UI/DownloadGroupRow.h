#pragma once
#include "Downloads/Activity/ActivityEntry.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class LinearProgress;
class QORLabel;
class QVBoxLayout;

// One group of activity rows (a batch, or the entries of one playlist) as a
// foldable card: a header with the group's progress and group actions, and
// the group's numbered rows with per-row actions. A button is drawn only for
// an action that was given. The two folding flags belong to the row on screen.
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

    DownloadGroupRow(const QString& systemImage, const QString& title, const QString& note,
                     const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft, Actions actions,
                     bool expanded = true, bool showAll = false, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    bool showsAll() const { return m_showAll; }
    void setExpanded(bool expanded);
    void setShowAll(bool showAll);

    // The group's rows now: header and bars in place; a row whose state or
    // buttons changed is replaced alone, and the list is rebuilt only when
    // the set of listed rows changed. Costs the same per row however long
    // the list (a playlist of thousands with "Show all" on).
    void updateValues(const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft);
    // How many row widgets were made since the group was: a measure of work.
    int rowsMade() const { return m_rowsMade; }

    // "%02d": 1 becomes "01", 123 stays "123".
    static QString rowNumber(int number);

Q_SIGNALS:
    // The user folded or unfolded the group, or switched between all and fewer rows.
    void foldingChanged(bool expanded, bool showAll);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();
    QString statusText(const std::optional<QString>& timeLeft) const;
    QWidget* makeRow(const ActivityEntry& entry, int number);

    // A listed row on screen and what it was drawn from.
    struct ShownRow {
        QWidget* widget = nullptr;
        LinearProgress* bar = nullptr;
        QORLabel* detail = nullptr;
        ActivityEntry entry;
    };
    // The rows `visibleEntries` lists now, and the show-all button's text.
    QStringList listedIDs(QString* toggleText) const;
    void showHeaderButtons(const ActivityCounts& counts);
    static bool sameLook(const ActivityEntry& a, const ActivityEntry& b);

    QList<ActivityEntry> m_entries;
    Actions m_actions;
    bool m_expanded;
    bool m_showAll;
    QWidget* m_chevron = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_list = nullptr;
    QVBoxLayout* m_column = nullptr;
    LinearProgress* m_groupBar = nullptr;
    QORLabel* m_groupStatus = nullptr;
    QWidget* m_retryFailedButton = nullptr;
    QWidget* m_cancelButton = nullptr;
    QWidget* m_clearButton = nullptr;
    QHash<QString, ShownRow> m_shown;
    QStringList m_listedIDs;
    QString m_toggleText;
    int m_rowsMade = 0;
};
