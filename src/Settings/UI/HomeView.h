#pragma once
#include "OS/DeferredCall.h"
#include "Settings/HomeStatus.h"
#include "SharedUI/QORDynamicColor.h"
#include "System/StorageSnapshot.h"

#include <QAbstractButton>

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackupJobStore;
class FileDownloadManager;
class GradientText;
class HomeResume;
class HomeSymbol;
class HomeTile;
class QGridLayout;
class QORLabel;
class QueueViewModel;
class QVBoxLayout;
class TelemetryHub;
class ToolSetupModel;
class WorkspaceRouter;

// The start page: the date and a greeting, what needs attention, a card to
// carry on where the user left off, eight suggested starting points and the
// palette hint. It changes nothing itself: every action selects a workspace
// through the router or opens the palette.
class HomeView : public QWidget {
    Q_OBJECT
public:
    struct Intent {
        QString id;
        QString title;
        QString detail;
        QString systemImage;
        bool successTint = false; // else the accent
        QString workspaceID;
        std::optional<QString> segmentID;
    };
    struct ResumeTarget {
        QString title;
        QString systemImage;
        QString workspaceID;
        std::optional<QString> segmentID;
        bool operator==(const ResumeTarget&) const = default;
    };
    struct WorkspaceLabel {
        const char* workspaceID;
        const char* title;
        const char* systemImage;
    };

    // Everything the page reads. The queue, the resume tracker and the clock
    // may be left empty (no queue, no card, the system clock). Free space is
    // the telemetry hub's one reading of the home volume, as everywhere else.
    struct Sources {
        WorkspaceRouter* router = nullptr;
        BackupJobStore* backups = nullptr;
        FileDownloadManager* files = nullptr;
        ToolSetupModel* tools = nullptr;
        std::shared_ptr<QueueViewModel> queue;
        const HomeResume* resume = nullptr;
        std::function<QDateTime()> now;
        TelemetryHub* telemetry = nullptr;
        // Opens the Settings window at a pane ("tools").
        std::function<void(const QString& pane)> openSettings;
    };

    explicit HomeView(Sources sources, QWidget* parent = nullptr);
    ~HomeView() override;

    static const QList<Intent>& intents();
    static const QList<WorkspaceLabel>& workspaceLabels();
    // By the hour: 5–11 morning, 12–16 afternoon, 17–21 evening, else late.
    static QString greeting(int hour);
    static QString dateLine(const QDate& date);
    static std::optional<ResumeTarget> resumeTarget(const std::optional<QString>& workspaceID,
                                                    const QHash<QString, QString>& segmentSelections);
    static QString paletteHint();

    // What the page shows now.
    QList<HomeStatus::Item> attentionItems() const;
    QList<HomeStatus::Item> shownItems() const { return m_shownItems; }
    HomeTile* attentionRow(const QString& id) const { return m_rows.value(id); }
    HomeTile* intentCard(const QString& id) const { return m_intentCards.value(id); }
    HomeTile* resumeCard() const { return m_resume; }
    QWidget* allClearBox() const { return m_allClear; }
    QAbstractButton* paletteButton() const { return m_paletteButton; }
    QString greetingText() const;
    QString dateText() const;
    std::optional<QString> hoveredID() const { return m_hoveredID; }
    std::optional<StorageSnapshot> storage() const { return m_storage; }

    // Asks the hub for a fresh reading; `storageChanged` follows when it differs.
    void refreshStorage();

Q_SIGNALS:
    void storageChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void updateAttention();
    void updateResume();
    void setHovered(const QString& id, bool entered);
    int activeDownloads() const;

    Sources m_sources;
    std::optional<StorageSnapshot> m_storage;
    std::optional<QString> m_hoveredID;
    os::DeferredCall m_refreshLater{this, [this] { refresh(); }};

    QORLabel* m_date;
    GradientText* m_greeting;
    QVBoxLayout* m_attentionLayout;
    QWidget* m_allClear;
    QHash<QString, HomeTile*> m_rows;
    QList<HomeStatus::Item> m_shownItems;
    HomeTile* m_resume;
    QHash<QString, HomeTile*> m_intentCards;
    QAbstractButton* m_paletteButton;
};

// One rounded, clickable box of the Home page: an attention row, the resume
// card or an intent card.
class HomeTile : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { attention, resume, intent };
    explicit HomeTile(Kind kind, QWidget* parent = nullptr);

    void setContent(const QString& symbol, const QString& title, const QString& detail, bool chevron);
    // The level colour (attention rows) or the card tint (intents); the
    // symbol is drawn in `symbolTint`.
    void setTint(const QORDynamicColor& tint, const QORDynamicColor& symbolTint);
    void setHovered(bool hovered);
    bool isHovered() const { return m_hovered; }
    QString title() const;
    QString detail() const;
    bool showsChevron() const;
    // Where the pointer was when the tile appeared; nothing until it is read.
    std::optional<QPoint> pointerWhenShown() const { return m_pointerWhenShown; }

    std::function<void(bool entered)> onHover;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Kind m_kind;
    bool m_hovered = false;
    // Where the pointer rested when the tile appeared: a page drawn under a
    // still pointer is not being pointed at, so that is no hover yet. Read
    // once the window has been drawn (or at the first enter, if sooner).
    std::optional<QPoint> m_pointerWhenShown;
    bool m_pointerIn = false;
    QORDynamicColor m_tint;
    HomeSymbol* m_symbol;
    HomeSymbol* m_chevron;
    QORLabel* m_title;
    QORLabel* m_detail;
    QVBoxLayout* m_outer;
};
