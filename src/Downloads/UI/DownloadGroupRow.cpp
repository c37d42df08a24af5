#include "DownloadGroupRow.h"

#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace {
using K = ActivityEntry::State::Kind;

struct StateLook {
    QString symbol;
    std::optional<QORDynamicColor> color;
};

StateLook lookFor(K kind)
{
    switch (kind) {
    case K::waiting: return {QStringLiteral("clock"), std::nullopt};
    case K::running: return {QStringLiteral("arrow.down.circle.fill"), QORTheme::accent()};
    case K::paused: return {QStringLiteral("pause.circle"), std::nullopt};
    case K::done: return {QStringLiteral("checkmark.circle.fill"), QORTheme::successTint()};
    case K::failed:
    case K::cancelled: return {QStringLiteral("xmark.circle.fill"), QORTheme::dangerTint()};
    }
    return {};
}

QORDynamicColor tintFor(const ActivityCounts& counts)
{
    return counts.running + counts.waiting + counts.failed > 0 ? QORTheme::accent() : QORTheme::successTint();
}

QORButton* groupTertiary(const QString& title, const std::function<void()>& action)
{
    auto* button = new QORButton(QORButtonStyle::tertiary, title);
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}
} // namespace

QString DownloadGroupRow::rowNumber(int number) { return QString::asprintf("%02d", number); }

DownloadGroupRow::DownloadGroupRow(const QString& systemImage, const QString& title, const QString& note,
                                   const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft,
                                   Actions actions, bool expanded, bool showAll, QWidget* parent)
    : QWidget(parent)
    , m_entries(entries)
    , m_actions(std::move(actions))
    , m_expanded(expanded)
    , m_showAll(showAll)
{
    const ActivityCounts counts(entries);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* chevron = new QToolButton;
    chevron->setAutoRaise(true);
    chevron->setFixedWidth(14);
    chevron->setObjectName(QStringLiteral("chevron"));
    connect(chevron, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_chevron = chevron;
    header->addWidget(chevron);
    header->addWidget(new SymbolView(systemImage, QORTheme::accent(), 16));

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto* titleLabel = ActivityViews::elidedLabel(title, QORTextStyle::callout, QORTheme::textPrimary(), QFont::Medium);
    titleLabel->setObjectName(QStringLiteral("groupTitle"));
    titleLine->addWidget(titleLabel, 0, Qt::AlignBaseline);
    auto* noteLabel = ActivityViews::label(note, QORTextStyle::caption2);
    noteLabel->setObjectName(QStringLiteral("groupNote"));
    titleLine->addWidget(noteLabel, 0, Qt::AlignBaseline);
    titleLine->addStretch();
    middle->addLayout(titleLine);
    m_groupBar = new LinearProgress(counts.fraction, tintFor(counts));
    m_groupBar->setObjectName(QStringLiteral("groupProgress"));
    middle->addWidget(m_groupBar);
    m_groupStatus = ActivityViews::digitsLabel(statusText(timeLeft), QORTextStyle::caption2);
    m_groupStatus->setObjectName(QStringLiteral("groupStatus"));
    middle->addWidget(m_groupStatus);
    header->addLayout(middle, 1);
    header->addSpacing(8);

    // Every given action has its button; the tally decides which show.
    if (m_actions.retryFailed) {
        m_retryFailedButton = groupTertiary(QStringLiteral("Retry failed"), m_actions.retryFailed);
        header->addWidget(m_retryFailedButton);
    }
    if (m_actions.cancelGroup) {
        m_cancelButton = groupTertiary(QStringLiteral("Cancel"), m_actions.cancelGroup);
        header->addWidget(m_cancelButton);
    }
    if (m_actions.clear) {
        m_clearButton = groupTertiary(QStringLiteral("Clear"), m_actions.clear);
        header->addWidget(m_clearButton);
    }
    showHeaderButtons(counts);
    m_column->addLayout(header);

    rebuildRows();
}

QString DownloadGroupRow::statusText(const std::optional<QString>& timeLeft) const
{
    const ActivityCounts counts(m_entries);
    QString status = counts.statusText();
    if (timeLeft && counts.isWorking())
        status += QStringLiteral(" · ") + *timeLeft;
    return status;
}

bool DownloadGroupRow::sameLook(const ActivityEntry& a, const ActivityEntry& b)
{
    const auto fixTitle = [](const ActivityEntry& e) { return e.fix ? e.fix->title() : QString(); };
    return a.state.kind == b.state.kind && a.state.message == b.state.message && a.title == b.title
        && fixTitle(a) == fixTitle(b);
}

QStringList DownloadGroupRow::listedIDs(QString* toggleText) const
{
    const auto visible = ActivityEntry::visibleEntries(m_entries, m_showAll, rowLimit);
    QStringList ids;
    ids.reserve(visible.entries.size());
    for (const auto& entry : visible.entries)
        ids << entry.id;
    if (toggleText) {
        if (m_showAll)
            *toggleText = QStringLiteral("Show fewer");
        else if (visible.hiddenDone + visible.hiddenWaiting > 0)
            *toggleText = ActivityEntry::hiddenSummary(visible.hiddenDone, visible.hiddenWaiting)
                + QStringLiteral(" · Show all");
        else
            toggleText->clear();
    }
    return ids;
}

void DownloadGroupRow::showHeaderButtons(const ActivityCounts& counts)
{
    // setHidden: the row may not be shown yet, and a hidden button stays hidden with it.
    if (m_retryFailedButton)
        m_retryFailedButton->setHidden(counts.failed < 1);
    if (m_cancelButton)
        m_cancelButton->setHidden(!counts.isWorking());
    if (m_clearButton)
        m_clearButton->setHidden(counts.isWorking());
}

void DownloadGroupRow::updateValues(const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft)
{
    m_entries = entries;
    const ActivityCounts counts(m_entries);
    m_groupBar->setValue(counts.fraction);
    m_groupBar->setTint(tintFor(counts));
    m_groupStatus->setText(statusText(timeLeft));
    showHeaderButtons(counts);
    if (!m_rows)
        return;
    QString toggle;
    const QStringList ids = listedIDs(&toggle);
    if (ids != m_listedIDs || toggle != m_toggleText) {
        rebuildRows();
        return;
    }
    QHash<QString, int> numbers;
    numbers.reserve(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i)
        numbers.insert(m_entries[i].id, i + 1);
    for (const ActivityEntry& entry : std::as_const(m_entries)) {
        const auto it = m_shown.find(entry.id);
        if (it == m_shown.end())
            continue;
        if (!sameLook(it->entry, entry)) {
            // Its symbol and buttons follow the state: this row alone is drawn anew.
            QWidget* old = it->widget;
            m_shown.erase(it);
            QWidget* fresh = makeRow(entry, numbers.value(entry.id));
            delete m_list->replaceWidget(old, fresh);
            old->hide();
            old->deleteLater();
            continue;
        }
        if (it->bar && it->entry.percent != entry.percent)
            it->bar->setValue(entry.percent / 100.0);
        if (it->detail && it->entry.detail != entry.detail)
            it->detail->setText(entry.detail);
        it->entry = entry;
    }
}

void DownloadGroupRow::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    rebuildRows();
    Q_EMIT foldingChanged(m_expanded, m_showAll);
}

void DownloadGroupRow::setShowAll(bool showAll)
{
    if (m_showAll == showAll)
        return;
    m_showAll = showAll;
    rebuildRows();
    Q_EMIT foldingChanged(m_expanded, m_showAll);
}

void DownloadGroupRow::rebuildRows()
{
    auto* chevron = static_cast<QToolButton*>(m_chevron);
    chevron->setIcon(QIcon(QORSymbol::pixmap(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                             12, QORTheme::textSecondary().color(), devicePixelRatioF())));
    chevron->setAccessibleName(m_expanded ? QStringLiteral("Hide items") : QStringLiteral("Show items"));

    if (m_rows) {
        m_rows->hide();
        m_rows->deleteLater();
        m_rows = nullptr;
        m_list = nullptr;
    }
    m_shown.clear();
    m_listedIDs.clear();
    m_toggleText.clear();
    if (!m_expanded)
        return;

    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("rows"));
    auto* list = new QVBoxLayout(m_rows);
    m_list = list;
    list->setContentsMargins(34, 0, 0, 0);
    list->setSpacing(3);

    // Numbers follow the full list, cancelled rows included, so they stay with their rows.
    QHash<QString, int> numbers;
    for (int i = 0; i < m_entries.size(); ++i)
        numbers.insert(m_entries[i].id, i + 1);
    const auto visible = ActivityEntry::visibleEntries(m_entries, m_showAll, rowLimit);
    for (const auto& entry : visible.entries)
        list->addWidget(makeRow(entry, numbers.value(entry.id)));
    m_listedIDs = listedIDs(&m_toggleText);

    if (!m_toggleText.isEmpty()) {
        const QString text = m_toggleText;
        auto* toggle = ActivityViews::linkButton(text, QORTextStyle::caption2, QORTheme::accent(),
                                                 [this] { setShowAll(!m_showAll); });
        toggle->setObjectName(QStringLiteral("showAll"));
        auto* line = new QHBoxLayout;
        line->setContentsMargins(16, 0, 0, 0); // 50 points from the card's edge, with the list's own 34
        line->addWidget(toggle);
        line->addStretch();
        list->addLayout(line);
    }
    m_column->addWidget(m_rows);
}

QWidget* DownloadGroupRow::makeRow(const ActivityEntry& entry, int number)
{
    ++m_rowsMade;
    auto* row = new QWidget;
    ShownRow& shown = m_shown[entry.id];
    shown.widget = row;
    shown.entry = entry;
    row->setObjectName(QStringLiteral("row-") + entry.id);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    const StateLook look = lookFor(entry.state.kind);
    auto* symbol = new SymbolView(look.symbol, look.color, 14);
    auto* symbolFrame = new QWidget;
    symbolFrame->setFixedWidth(16);
    auto* frameLayout = new QHBoxLayout(symbolFrame);
    frameLayout->setContentsMargins(1, 0, 1, 0);
    frameLayout->addWidget(symbol);
    line->addWidget(symbolFrame);
    auto* numberLabel = ActivityViews::digitsLabel(rowNumber(number), QORTextStyle::caption);
    numberLabel->setObjectName(QStringLiteral("number"));
    line->addWidget(numberLabel);
    const bool running = entry.state.is(K::running);
    auto* title = ActivityViews::elidedLabel(entry.title, QORTextStyle::caption,
                                             entry.state.is(K::waiting) ? QORTheme::textSecondary()
                                                                        : QORTheme::textPrimary(),
                                             running ? QFont::Medium : QFont::Normal);
    title->setObjectName(QStringLiteral("title"));
    line->addWidget(title, 1);
    line->addSpacing(8);
    if (running) {
        auto* bar = new LinearProgress(entry.percent / 100.0, QORTheme::accent());
        bar->setObjectName(QStringLiteral("progress"));
        bar->setFixedWidth(110);
        line->addWidget(bar);
        shown.bar = bar;
    }
    std::optional<QORDynamicColor> detailColor;
    if (entry.state.is(K::done))
        detailColor = QORTheme::successTint();
    else if (entry.state.is(K::failed))
        detailColor = QORTheme::dangerTint();
    auto* detail = ActivityViews::digitsLabel(entry.detail, QORTextStyle::caption2, detailColor);
    detail->setObjectName(QStringLiteral("detail"));
    line->addWidget(detail);
    shown.detail = detail;

    if (entry.fix && m_actions.fix) {
        auto* fix = ActivityViews::linkButton(entry.fix->title(), QORTextStyle::caption2, QORTheme::accent(),
                                              [action = m_actions.fix, entry] { action(entry); });
        fix->setObjectName(QStringLiteral("fix"));
        line->addWidget(fix);
    }
    if (entry.state.is(K::failed) && m_actions.retry) {
        auto* retry = ActivityViews::linkButton(QStringLiteral("Retry"), QORTextStyle::caption2, QORTheme::accent(),
                                                [action = m_actions.retry, entry] { action(entry); });
        retry->setObjectName(QStringLiteral("retry"));
        line->addWidget(retry);
    } else if ((entry.state.is(K::waiting) || running || entry.state.is(K::paused)) && m_actions.cancel) {
        auto* cancel = new QToolButton;
        cancel->setAutoRaise(true);
        cancel->setObjectName(QStringLiteral("cancel"));
        cancel->setIcon(QIcon(QORSymbol::pixmap(QStringLiteral("xmark"), 10, QORTheme::textSecondary().color(),
                                                devicePixelRatioF())));
        cancel->setToolTip(QStringLiteral("Cancel this one"));
        cancel->setAccessibleName(QStringLiteral("Cancel ") + entry.title);
        connect(cancel, &QToolButton::clicked, cancel, [action = m_actions.cancel, entry] { action(entry); });
        line->addWidget(cancel);
    }
    column->addLayout(line);

    if (entry.state.is(K::failed) && !entry.state.message.isEmpty()) {
        auto* message = ActivityViews::label(entry.state.message, QORTextStyle::caption2);
        message->setObjectName(QStringLiteral("message"));
        message->setWordWrap(true);
        message->setMaximumHeight(message->fontMetrics().lineSpacing() * 4 + 2);
        auto* indent = new QHBoxLayout;
        indent->setContentsMargins(16, 0, 0, 0);
        indent->addWidget(message);
        column->addLayout(indent);
    }
    return row;
}

void DownloadGroupRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QORTheme::subtleFill().color());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}
