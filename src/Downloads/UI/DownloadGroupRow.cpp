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
    auto* groupBar = new LinearProgress(counts.fraction, tintFor(counts));
    groupBar->setObjectName(QStringLiteral("groupProgress"));
    middle->addWidget(groupBar);
    auto* statusLabel = ActivityViews::digitsLabel(statusText(timeLeft), QORTextStyle::caption2);
    statusLabel->setObjectName(QStringLiteral("groupStatus"));
    middle->addWidget(statusLabel);
    header->addLayout(middle, 1);
    header->addSpacing(8);

    if (counts.failed >= 1 && m_actions.retryFailed)
        header->addWidget(groupTertiary(QStringLiteral("Retry failed"), m_actions.retryFailed));
    if (counts.isWorking() && m_actions.cancelGroup)
        header->addWidget(groupTertiary(QStringLiteral("Cancel"), m_actions.cancelGroup));
    if (!counts.isWorking() && m_actions.clear)
        header->addWidget(groupTertiary(QStringLiteral("Clear"), m_actions.clear));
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

void DownloadGroupRow::updateValues(const QList<ActivityEntry>& entries, const std::optional<QString>& timeLeft)
{
    m_entries = entries;
    if (auto* bar = findChild<LinearProgress*>(QStringLiteral("groupProgress")))
        bar->setValue(ActivityCounts(m_entries).fraction);
    if (auto* status = findChild<QORLabel*>(QStringLiteral("groupStatus")))
        status->setText(statusText(timeLeft));
    if (!m_rows)
        return;
    for (const ActivityEntry& entry : entries) {
        auto* row = m_rows->findChild<QWidget*>(QStringLiteral("row-") + entry.id);
        if (!row)
            continue;
        if (auto* bar = row->findChild<LinearProgress*>(QStringLiteral("progress")))
            bar->setValue(entry.percent / 100.0);
        if (auto* detail = row->findChild<QORLabel*>(QStringLiteral("detail")))
            detail->setText(entry.detail);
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
    }
    if (!m_expanded)
        return;

    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("rows"));
    auto* list = new QVBoxLayout(m_rows);
    list->setContentsMargins(34, 0, 0, 0);
    list->setSpacing(3);

    // Numbers follow the full list, cancelled rows included, so they stay with their rows.
    QHash<QString, int> numbers;
    for (int i = 0; i < m_entries.size(); ++i)
        numbers.insert(m_entries[i].id, i + 1);
    const auto visible = ActivityEntry::visibleEntries(m_entries, m_showAll, rowLimit);
    for (const auto& entry : visible.entries)
        list->addWidget(makeRow(entry, numbers.value(entry.id)));

    if (visible.hiddenDone + visible.hiddenWaiting > 0 || m_showAll) {
        const QString text = m_showAll
            ? QStringLiteral("Show fewer")
            : ActivityEntry::hiddenSummary(visible.hiddenDone, visible.hiddenWaiting) + QStringLiteral(" · Show all");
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
    auto* row = new QWidget;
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
    }
    std::optional<QORDynamicColor> detailColor;
    if (entry.state.is(K::done))
        detailColor = QORTheme::successTint();
    else if (entry.state.is(K::failed))
        detailColor = QORTheme::dangerTint();
    auto* detail = ActivityViews::digitsLabel(entry.detail, QORTextStyle::caption2, detailColor);
    detail->setObjectName(QStringLiteral("detail"));
    line->addWidget(detail);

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
