#pragma once
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ClipboardHistoryStore;
class ClipboardMonitor;
class ClipboardRow;
class ClipboardSettings;
class QCheckBox;
class QLineEdit;

class QORButton;
class QORLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// The Clipboard page: the history newest first, pinned items in their own
// section, search, pause, the history-file switch and Clear History. Rows are
// kept by item id and updated in place; the page starts nothing itself.
class ClipboardView : public QWidget {
    Q_OBJECT
public:
    ClipboardView(ClipboardHistoryStore& store, ClipboardMonitor& monitor, ClipboardSettings settings,
                  QWidget* parent = nullptr);
    ~ClipboardView() override;

    QString statusText() const;
    // The rows on screen, in display order (pinned first).
    QList<QUuid> shownIDs() const;
    // Shows the confirmation; "Clear History" there empties the history.
    void confirmClear();
    QMessageBox* clearConfirmation() const { return m_confirm; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void scheduleRefresh();
    void refresh();
    void pauseChanged(bool paused);
    void persistenceChanged(bool enabled);
    void setEmptyState(const QString& title, const QString& description);

    ClipboardHistoryStore& m_store;
    ClipboardMonitor& m_monitor;
    std::unique_ptr<ClipboardSettings> m_settings;

    QLineEdit* m_search = nullptr;
    QCheckBox* m_pause = nullptr;
    QCheckBox* m_persist = nullptr;
    QORButton* m_clear = nullptr;
    QORLabel* m_status = nullptr;
    QORLabel* m_notice = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_list = nullptr;
    QORLabel* m_pinnedHeader = nullptr;
    QORLabel* m_recentHeader = nullptr;
    QWidget* m_emptyHolder = nullptr;
    QWidget* m_empty = nullptr;
    QString m_emptyKey;
    QHash<QUuid, ClipboardRow*> m_rows;
    QList<QUuid> m_order;
    QTimer* m_refreshTimer = nullptr;
    QTimer* m_clock = nullptr;
    QPointer<QMessageBox> m_confirm;
};
