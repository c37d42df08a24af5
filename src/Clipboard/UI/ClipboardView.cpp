/*
 * Draws the clipboard page: search field, switches, status and notice lines, and the list of
 * captured items. The pin, delete and clear buttons don't touch the list; they change the store,
 * whose signals a short timer gathers into one refresh. The refresh rereads the store, filters and
 * splits the items, and lays the list out anew, reusing the rows whose ids are still shown. A
 * second timer keeps the ages current while the page is visible. The widgets must be built before
 * the first refresh, which fills them.
 */
#include "Clipboard/UI/ClipboardView.h"

#include "App/AppUpdater.h"
#include "App/Format/QORFormat.h"
#include "Clipboard/ClipboardHistoryStore.h"
#include "Clipboard/ClipboardMonitor.h"
#include "Clipboard/ClipboardSettings.h"
#include "SharedUI/CopyButton.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/ViewCompatibility.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

// One history item: its text (two lines at most), the time since capture and
// the Copy, pin and delete buttons.
class ClipboardRow : public QWidget {
public:
    ClipboardRow(ClipboardHistoryStore& store, const ClipboardItem& item, QWidget* parent = nullptr)
        : QWidget(parent), m_store(store)
    {
        setObjectName(QStringLiteral("clipboardRow"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(10);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        m_text = new QORLabel({}, QORTheme::mono(12), QORTheme::textPrimary());
        m_text->setObjectName(QStringLiteral("itemText"));
        // Copied text may look like HTML; without this the label could detect it and render it as
        // rich text.
        m_text->setTextFormat(Qt::PlainText);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_text->setMinimumWidth(40);
        // The text's own width is ignored, so a long line can't widen the row. The layout decides
        // the width and layoutText() cuts the text to it.
        m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(m_text);
        m_time = new QORLabel({}, QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary());
        column->addWidget(m_time);
        layout->addLayout(column, 1);

        m_copy = new CopyButton;
        m_copy->setFixedHeight(32);
        layout->addWidget(m_copy, 0, Qt::AlignTop);
        m_pin = iconButton(QStringLiteral("pinButton"));
        layout->addWidget(m_pin, 0, Qt::AlignTop);
        m_delete = iconButton(QStringLiteral("deleteButton"));
        m_delete->setIcon(QORSymbol::icon(QStringLiteral("trash"), QORTheme::textPrimary()));
        m_delete->setToolTip(QStringLiteral("Delete"));
        m_delete->setAccessibleName(QStringLiteral("Delete"));
        layout->addWidget(m_delete, 0, Qt::AlignTop);

        connect(m_pin, &QToolButton::clicked, this, [this] {
            // The store's signal rebuilds the list; never in this handler.
            const QUuid id = m_item.id;
            // The id is copied and the store is the context, so the call still runs if the row is
            // deleted first, and is dropped if the store is.
            QTimer::singleShot(0, &m_store, [store = &m_store, id] { store->togglePin(id); });
        });
        connect(m_delete, &QToolButton::clicked, this, [this] {
            const QUuid id = m_item.id;
            QTimer::singleShot(0, &m_store, [store = &m_store, id] { store->remove(id); });
        });
        // Comes last, as it fills the label, the time and the buttons made above.
        setItem(item);
    }

    // Shows another state of an item in the same row. The refresh calls this for rows it reuses,
    // so an item keeps its widget when it is pinned or moves in the list.
    void setItem(const ClipboardItem& item)
    {
        // A new label is empty, so the first call lays the text out even if it equals the empty
        // text of the default m_item. Later calls with the same text skip the costly part.
        const bool textChanged = item.text != m_item.text || m_text->text().isEmpty();
        m_item = item;
        if (textChanged) {
            m_copy->setCopyText(item.text);
            layoutText();
        }
        const bool pinned = item.pinned;
        m_pin->setIcon(QORSymbol::icon(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"),
                                       QORTheme::textPrimary()));
        m_pin->setToolTip(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
        m_pin->setAccessibleName(m_pin->toolTip());
        updateTime();
    }

    void updateTime()
    {
        m_time->setText(AppUpdater::relativeText(m_item.capturedAt, QDateTime::currentDateTimeUtc()));
    }

    // The text as cut for display, not the whole captured text, which stays in m_item.
    QString shownText() const { return m_text->text(); }
    QToolButton* pinButton() const { return m_pin; }
    QToolButton* deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, QORTheme::insetFill(0.1).color());
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The cut depends on the label's width, so it is made again from the full text; a wider
        // row gets back what a narrower one had lost.
        layoutText();
    }

private:
    // Makes the frame shared by the pin and delete buttons. The icon, tooltip and accessible name
    // are left to the caller, since those of the pin button change with the item.
    static QToolButton* iconButton(const QString& name)
    {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setFixedSize(28, 28);
        button->setIconSize(QSize(14, 14));
        button->setCursor(Qt::PointingHandCursor);
        // The hover colour is written with its alpha, which the plain name() used for the border
        // would drop.
        button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; background: "
                                             "transparent; } QToolButton:hover { background: %2; }")
                                  .arg(QORTheme::border().color().name(),
                                       QORTheme::border().color(0.25).name(QColor::HexArgb)));
        return button;
    }

    // The first two lines, each cut to the width with an ellipsis. Only the
    // start of a line is measured: a row never holds more than a few hundred
    // characters, and shaping a whole megabyte-long line takes seconds.
    void layoutText()
    {
        constexpr qsizetype measuredLength = 600;
        const QString& text = m_item.text;
        // The label can be narrower than its minimum before the first layout; the floor matches
        // the minimum width set in the constructor.
        const int width = std::max(40, m_text->width());
        const QFontMetrics metrics(m_text->font());
        QStringList shown;
        qsizetype start = 0;
        // For "a\nb\nc" the first pass takes "a" and moves start to 2; the second takes "b", finds
        // the newline at 3 and marks that more follows. Start may equal the size, so "a\n" shows
        // an empty second line.
        for (int i = 0; i < 2 && start <= text.size(); ++i) {
            const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
            const qsizetype lineEnd = end < 0 ? text.size() : end;
            // A cut must not split a surrogate pair. If a line of 1000 units has a high surrogate
            // at offset 599, the length drops from 600 to 599 and the whole character is left out.
            qsizetype length = std::min(lineEnd - start, measuredLength);
            if (length > 0 && length < lineEnd - start && text.at(start + length - 1).isHighSurrogate())
                --length;
            QString line = text.mid(start, length);
            // Text with Windows line ends keeps a carriage return before each newline found above.
            line.remove(QLatin1Char('\r'));
            // The 600 measured units may fit a wide row, and then elidedText() would add no
            // ellipsis, so the cut is marked here. The mark for further lines already covers the
            // second line.
            const bool cut = length < lineEnd - start;
            const bool more = i == 1 && end >= 0 && lineEnd < text.size();
            if (cut && !more)
                line += QStringLiteral("…");
            // The mark is added before eliding, so it counts towards the width.
            shown.append(metrics.elidedText(more ? line + QStringLiteral(" …") : line, Qt::ElideRight, width));
            if (end < 0)
                break;
            start = end + 1;
        }
        m_text->setText(shown.join(QLatin1Char('\n')));
    }

    ClipboardHistoryStore& m_store;
    // The item as last set. The buttons read its id when clicked, and layoutText() cuts its full
    // text anew at each resize.
    ClipboardItem m_item;
    QORLabel* m_text;
    QORLabel* m_time;
    CopyButton* m_copy;
    QToolButton* m_pin;
    QToolButton* m_delete;
};

namespace {
// The label has no parent yet; build() gives it one.
QORLabel* sectionHeader(const QString& title)
{
    auto* label = new QORLabel(title.toUpper(), QORType::textStyle(QORTextStyle::caption2, QFont::DemiBold),
                               QORTheme::textSecondary());
    label->setContentsMargins(0, 2, 0, 0);
    return label;
}
} // namespace

ClipboardView::ClipboardView(ClipboardHistoryStore& store, ClipboardMonitor& monitor, ClipboardSettings settings,
                             QWidget* parent)
    : QWidget(parent), m_store(store), m_monitor(monitor), m_settings(std::make_unique<ClipboardSettings>(settings))
{
    // Must come before refresh(), which writes to these widgets. The refresh timer must exist by
    // then too, as refresh() stops it.
    build();
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    // Bursts of changes redraw the list about ten times a second at most.
    m_refreshTimer->setInterval(100);
    connect(m_refreshTimer, &QTimer::timeout, this, &ClipboardView::refresh);
    connect(&m_store, &ClipboardHistoryStore::itemsChanged, this, &ClipboardView::scheduleRefresh);
    connect(&m_store, &ClipboardHistoryStore::fileErrorChanged, this, &ClipboardView::scheduleRefresh);
    connect(&m_store, &ClipboardHistoryStore::copyNoticeChanged, this, &ClipboardView::scheduleRefresh);
    // Renews the ages shown in the rows, which go stale without any change in the store. It is not
    // started here but in showEvent().
    m_clock = new QTimer(this);
    m_clock->setInterval(15000);
    connect(m_clock, &QTimer::timeout, this, [this] {
        for (ClipboardRow* row : std::as_const(m_rows))
            row->updateTime();
    });
    // Fills the page directly, as the store may have loaded items before its signals were
    // connected.
    refresh();
}

ClipboardView::~ClipboardView() = default;

void ClipboardView::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Clipboard History"),
                                        QStringLiteral("Everything you copy, captured locally. Passwords are never "
                                                       "recorded."),
                                        QStringLiteral("doc.on.clipboard")));

    auto* controls = new QHBoxLayout;
    controls->setSpacing(16);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search history"));
    m_search->setFixedHeight(32);
    m_search->setMaximumWidth(280);
    m_search->setClearButtonEnabled(true);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { padding: 0 8px; border: 1px solid %1; border-radius: 8px; "
                                           "background: %2; color: %3; }")
                                .arg(QORTheme::border().color().name(), QORTheme::surface().color().name(),
                                     QORTheme::textPrimary().color().name()));
    // Typing refreshes at once, without the delay used for the store's signals.
    connect(m_search, &QLineEdit::textChanged, this, &ClipboardView::refresh);
    controls->addWidget(m_search, 1);
    m_pause = new QCheckBox(QStringLiteral("Pause"));
    m_pause->setObjectName(QStringLiteral("pauseBox"));
    m_pause->setMinimumHeight(32);
    // Set before the signal is connected, so showing the current state doesn't count as a click
    // and write the setting back. The same holds for the disk switch below.
    m_pause->setChecked(m_monitor.isPaused());
    connect(m_pause, &QCheckBox::toggled, this, &ClipboardView::pauseChanged);
    controls->addWidget(m_pause);
    m_persist = new QCheckBox(QStringLiteral("Keep history on disk"));
    m_persist->setObjectName(QStringLiteral("persistBox"));
    m_persist->setMinimumHeight(32);
    m_persist->setChecked(m_store.persistenceEnabled());
    connect(m_persist, &QCheckBox::toggled, this, &ClipboardView::persistenceChanged);
    controls->addWidget(m_persist);
    controls->addStretch(1);
    m_clear = new QORButton(QORButtonStyle::secondary, QStringLiteral("Clear History"));
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_clear->setFixedHeight(32);
    connect(m_clear, &QPushButton::clicked, this, &ClipboardView::confirmClear);
    controls->addWidget(m_clear);
    column->addLayout(controls);

    m_status = new QORLabel({}, QORType::system(11), QORTheme::textTertiary());
    m_status->setObjectName(QStringLiteral("statusLine"));
    column->addWidget(m_status);
    m_notice = new QORLabel({}, QORType::caption(), QORTheme::warningTint());
    m_notice->setObjectName(QStringLiteral("fileNotice"));
    m_notice->setWrapping(true);
    m_notice->hide();
    column->addWidget(m_notice);

    auto* box = new QORCard(QStringLiteral("History"));
    box->setObjectName(QStringLiteral("historyBox"));
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Rows are cut to the width they get, so the list scrolls up and down only.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    qorStyleScrollBar(m_scroll->verticalScrollBar());
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* listHost = new QWidget;
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 4, 0, 4);
    m_list->setSpacing(8);
    // The stretch stays the last entry for good: it pushes the rows to the top, and refresh()
    // clears the layout down to it and inserts before it.
    m_list->addStretch(1);
    m_scroll->setWidget(listHost);
    box->body()->addWidget(m_scroll, 1);
    // Takes the place of the scroll area when there is nothing to list; refresh() shows one of the
    // two.
    m_emptyHolder = new QWidget;
    auto* emptyLayout = new QVBoxLayout(m_emptyHolder);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    box->body()->addWidget(m_emptyHolder, 1);
    column->addWidget(box, 1);

    m_pinnedHeader = sectionHeader(QStringLiteral("Pinned"));
    m_recentHeader = sectionHeader(QStringLiteral("Recent"));
    // The headers move in and out of the layout at each refresh, so the list widget owns them from
    // the start. They stay hidden until something is pinned.
    m_pinnedHeader->setParent(listHost);
    m_recentHeader->setParent(listHost);
    m_pinnedHeader->hide();
    m_recentHeader->hide();

    QORPage::fill(this, content, 680, 613);
}

QString ClipboardView::statusText() const { return m_status->text(); }

// The ids in screen order: pinned items first, then the others, after the search filter.
QList<QUuid> ClipboardView::shownIDs() const { return m_order; }

void ClipboardView::scheduleRefresh()
{
    // A running timer is not restarted, so steady changes can't put the refresh off. Changes at 0,
    // 40 and 90 ms give one refresh at about 100 ms.
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

// Brings the whole page in line with the store and the search text. It can be called at any moment
// on the main thread after construction, and running it twice gives the same page.
void ClipboardView::refresh()
{
    // This pass also covers a refresh that is still waiting.
    m_refreshTimer->stop();
    // A reference to the store's own list, so nothing in this pass may change the store.
    const QList<ClipboardItem>& all = m_store.items();
    // Counts the whole history, not the matches of the search.
    m_status->setText(QStringLiteral("%1 of %2 items • concealed and transient clipboard content is always excluded")
                          .arg(all.size())
                          .arg(m_store.limit()));
    m_clear->setEnabled(!all.isEmpty());
    // Each problem adds a sentence to one shared label, which is hidden when there is none.
    QStringList notices;
    // Only the start of a large copy is ever read, so its size is a lower bound.
    if (m_store.oversizedCopyBytes())
        notices << QStringLiteral("The last copy is more than %1 of text, the most the history keeps, so it wasn’t "
                                  "added. It is still on the clipboard.")
                       .arg(QORFormat::bytes(ClipboardHistoryStore::itemByteLimit));
    // Any reason other than a refusal is told as a text that didn't come in time.
    if (const auto unread = m_store.unreadableCopy()) {
        notices << (*unread == os::Pasteboard::UnreadText::refused
                        ? QStringLiteral("The last copy couldn’t be read: the program that copied it offered text but "
                                         "refused to hand it over, so it wasn’t added. It is still on the clipboard.")
                        : QStringLiteral("The last copy couldn’t be read: the program that copied it didn’t hand it "
                                         "over in time, so it wasn’t added. It is still on the clipboard."));
    }
    if (!m_store.fileError().isEmpty())
        notices << m_store.fileError();
    m_notice->setText(notices.join(u' '));
    m_notice->setVisible(!notices.isEmpty());

    const QList<ClipboardItem> matches = ClipboardHistoryStore::filteredItems(all, m_search->text());
    // Splitting keeps the store's order, so each group stays newest first.
    QList<ClipboardItem> pinned;
    QList<ClipboardItem> recent;
    for (const ClipboardItem& item : matches)
        (item.pinned ? pinned : recent).append(item);

    // Take every row and header out, then put back what is shown, in order.
    while (m_list->count() > 1) {
        // takeAt() hands over the layout entry, which must be deleted. The widget behind it lives
        // on as a child of the list widget and can be inserted again.
        QLayoutItem* item = m_list->takeAt(0);
        delete item;
    }
    QHash<QUuid, ClipboardRow*> kept;
    QList<QUuid> order;
    QWidget* host = m_scroll->widget();
    int position = 0;
    auto addRow = [&](const ClipboardItem& item) {
        // Taking the row out of m_rows means that what is left there after the last call is no
        // longer shown. A row found is reused, which spares building its widgets again.
        ClipboardRow* row = m_rows.take(item.id);
        if (row)
            row->setItem(item);
        else
            row = new ClipboardRow(m_store, item, host);
        kept.insert(item.id, row);
        order.append(item.id);
        // Position counts headers and rows alike. With one pinned and two recent items the headers
        // land at 0 and 2, the rows at 1, 3 and 4, and the stretch ends up at 5.
        m_list->insertWidget(position++, row);
        // A child added to a parent already on screen starts out hidden.
        row->show();
    };
    m_pinnedHeader->setVisible(!pinned.isEmpty());
    // "Recent" serves to set the rest apart from the pinned items, so a list without pinned items
    // has no headers at all.
    m_recentHeader->setVisible(!pinned.isEmpty() && !recent.isEmpty());
    if (!pinned.isEmpty()) {
        m_list->insertWidget(position++, m_pinnedHeader);
        for (const ClipboardItem& item : pinned)
            addRow(item);
        if (!recent.isEmpty())
            m_list->insertWidget(position++, m_recentHeader);
    }
    for (const ClipboardItem& item : recent)
        addRow(item);
    // Rows of items that went away (or are filtered out) are dropped after this pass.
    for (ClipboardRow* gone : std::as_const(m_rows)) {
        // Deletion waits for the event loop; until then a row outside the layout would stay
        // painted at its old place.
        gone->hide();
        gone->deleteLater();
    }
    // From here on the map holds exactly the rows on screen. The rows dropped above must not stay
    // in it, as the clock and the next refresh use its pointers.
    m_rows = kept;
    m_order = order;

    const bool none = matches.isEmpty();
    m_scroll->setVisible(!none);
    m_emptyHolder->setVisible(none);
    if (none) {
        // An empty history and a search without matches need different words.
        if (all.isEmpty())
            setEmptyState(QStringLiteral("Nothing captured yet"),
                          QStringLiteral("Copy something anywhere on your computer and it will appear here."));
        else
            setEmptyState(QStringLiteral("No matches"),
                          QStringLiteral("No history items match “") + m_search->text() + QStringLiteral("”."));
    }
}

void ClipboardView::setEmptyState(const QString& title, const QString& description)
{
    // The null character keeps title and description apart, so two pairs that join to the same
    // text still differ. Refreshes that leave the wording alone keep the placeholder already
    // there.
    const QString key = title + QChar(0) + description;
    if (key == m_emptyKey && m_empty)
        return;
    m_emptyKey = key;
    if (m_empty) {
        m_empty->hide();
        m_empty->deleteLater();
    }
    m_empty = ViewCompatibility::contentUnavailable(title, QStringLiteral("doc.on.clipboard"), description);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    m_emptyHolder->layout()->addWidget(m_empty);
    m_empty->show();
}

void ClipboardView::pauseChanged(bool paused)
{
    // The monitor changes first, whatever becomes of the saved setting. Ending a pause looks at
    // the clipboard at once, so a copy made meanwhile can appear right after the click.
    m_monitor.setPaused(paused);
    // With the page as context, the callback that uses it is not called once the page is gone.
    m_settings->setMonitoringPaused(paused, this, [this](bool written) {
        if (!written)
            QORDialogs::report(this, QStringLiteral("Clipboard"),
                               QStringLiteral("The pause setting couldn’t be saved, so it will be forgotten when "
                                              "Corvane quits."),
                               Qt::ApplicationModal);
    });
}

void ClipboardView::persistenceChanged(bool enabled)
{
    // The store writes or deletes its file for this switch; the line below saves the switch
    // itself. The two can fail apart: file errors show in the notice line, a failed setting in a
    // dialog.
    m_store.setPersistenceEnabled(enabled);
    m_settings->setPersistenceEnabled(enabled, this, [this](bool written) {
        if (!written)
            QORDialogs::report(this, QStringLiteral("Clipboard"),
                               QStringLiteral("The history-file setting couldn’t be saved, so it will be forgotten "
                                              "when Corvane quits."),
                               Qt::ApplicationModal);
    });
}

void ClipboardView::confirmClear()
{
    // One question at a time: a further click does nothing while a box is there.
    if (m_confirm)
        return;
    QMessageBox* box = QORDialogs::warningBox(
        this, QStringLiteral("Clear History"), QStringLiteral("Clear all clipboard history?"),
        QStringLiteral("This removes every captured item. Pinned items are removed too. This can't be undone."));
    box->setObjectName(QStringLiteral("clearConfirmation"));
    auto* clear = new QORButton(QORButtonStyle::danger, QStringLiteral("Clear History"));
    clear->setObjectName(QStringLiteral("confirmClearButton"));
    box->addButton(clear, QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QMessageBox::Cancel);
    // Enter on the freshly opened box and Escape both cancel, so clearing takes a deliberate
    // choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer arrives here because open() below returns at once. Nothing is cleared unless the
    // danger button itself was clicked.
    connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
        if (button == clear)
            m_store.clear();
    });
    m_confirm = box;
    box->open();
}

void ClipboardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The clock stood still while the page was hidden, so the ages are brought up to date now
    // instead of up to 15 seconds later.
    for (ClipboardRow* row : std::as_const(m_rows))
        row->updateTime();
    m_clock->start();
}

void ClipboardView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nobody sees the ages now; showEvent() catches up.
    m_clock->stop();
}
