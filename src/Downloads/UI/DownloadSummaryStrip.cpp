/*
 * Lays out four counter tiles above a line with the overall bar, a status text and the action
 * buttons. The constructor fixes which widgets exist, and updateValues then writes new numbers
 * into them. Tiles are reached by their position in m_tiles, the bar and the status text by object
 * name, so both the order and the names are shared between the two methods. Buttons are not
 * touched by updateValues: a different set of them takes a new strip.
 */
#include "DownloadSummaryStrip.h"

#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>

namespace {
// One counter: the number, an optional "of N", and its label, on a quiet rounded fill.
class CounterTile : public QWidget {
public:
    CounterTile(const QString& number, const QORDynamicColor& numberColor, const QString& of, const QString& label)
    {
        // Reads as one phrase, for example "Done 3 of 12", or "Waiting 4" for a tile without a
        // total. setValues builds the same form.
        setAccessibleName(label + QLatin1Char(' ') + number + (of.isEmpty() ? QString() : QLatin1Char(' ') + of));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 6, 10, 6);
        column->setSpacing(1);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        m_label = label;
        m_value = ActivityViews::digitsLabel(number, QORTextStyle::title3, numberColor, QFont::DemiBold);
        m_value->setObjectName(QStringLiteral("number"));
        line->addWidget(m_value, 0, Qt::AlignBaseline);
        // The second label exists only if the tile was created with a total. Without it m_of stays
        // null, and setValues leaves that part out.
        if (!of.isEmpty()) {
            m_of = ActivityViews::digitsLabel(of, QORTextStyle::caption);
            m_of->setObjectName(QStringLiteral("of"));
            line->addWidget(m_of, 0, Qt::AlignBaseline);
        }
        line->addStretch();
        column->addLayout(line);
        column->addWidget(ActivityViews::label(label, QORTextStyle::caption2));
    }

    void setValues(const QString& number, const QString& of)
    {
        // Both parts are compared, since either can change alone: when the total grows from 12 to
        // 13 with 3 done, the number stays "3" but "of 12" has to become "of 13". A tile without
        // the second label compares only its number.
        if (m_value->text() == number && (!m_of || m_of->text() == of))
            return;
        m_value->setText(number);
        if (m_of)
            m_of->setText(of);
        setAccessibleName(m_label + QLatin1Char(' ') + number + (of.isEmpty() ? QString() : QLatin1Char(' ') + of));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The fill is painted here and the labels, being child widgets, are drawn on top of it.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QORTheme::subtleFill().color());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QString m_label;
    QORLabel* m_value = nullptr;
    QORLabel* m_of = nullptr;
};
} // namespace

DownloadSummaryStrip::DownloadSummaryStrip(const ActivityCounts& counts, const QString& status, Action onCancelAll,
                                           Action onRetryFailed, Action onClearFinished, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    const QORDynamicColor primary = QORTheme::textPrimary();
    auto* done = new CounterTile(QString::number(counts.done), QORTheme::successTint(),
                                 QStringLiteral("of %1").arg(counts.total()), QStringLiteral("Done"));
    auto* running = new CounterTile(QString::number(counts.running), QORTheme::accent(), {}, QStringLiteral("Downloading"));
    auto* waiting = new CounterTile(QString::number(counts.waiting), primary, {}, QStringLiteral("Waiting"));
    auto* failed = new CounterTile(QString::number(counts.failed),
                                   counts.failed == 0 ? QORTheme::textSecondary() : QORTheme::dangerTint(), {},
                                   QStringLiteral("Failed"));
    // This order is relied on by updateValues, whose array of values lists the counts in the same
    // sequence.
    m_tiles = {done, running, waiting, failed};
    // Equal stretch shares the extra width evenly between the tiles.
    for (QWidget* tile : m_tiles)
        tiles->addWidget(tile, 1);
    column->addLayout(tiles);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Failures count as unfinished, so 9 done and 1 failed keeps the accent colour. With no
    // entries the sum is 0 and the success tint is used.
    const bool allDone = counts.running + counts.waiting + counts.failed == 0;
    auto* bar = new LinearProgress(counts.fraction, allDone ? QORTheme::successTint() : QORTheme::accent());
    bar->setObjectName(QStringLiteral("overallProgress"));
    row->addWidget(bar, 1, Qt::AlignVCenter);
    auto* statusLabel = ActivityViews::digitsLabel(status, QORTextStyle::caption);
    statusLabel->setObjectName(QStringLiteral("status"));
    row->addWidget(statusLabel);
    // An action that was not given is skipped, because calling an empty std::function throws. The
    // click handler holds its own copy of the action, since the constructor's parameters are gone
    // by the time a button is pressed.
    const auto addButton = [row](const QString& title, const Action& action) {
        if (!action)
            return;
        auto* button = new QORButton(QORButtonStyle::tertiary, title);
        connect(button, &QPushButton::clicked, button, [action] { action(); });
        row->addWidget(button);
    };
    addButton(QStringLiteral("Retry failed"), onRetryFailed);
    addButton(QStringLiteral("Cancel all"), onCancelAll);
    addButton(QStringLiteral("Clear finished"), onClearFinished);
    column->addLayout(row);
}

void DownloadSummaryStrip::updateValues(const ActivityCounts& counts, const QString& status)
{
    // Has to match the order of m_tiles, and the loop bound has to match the length of both.
    const int values[] = {counts.done, counts.running, counts.waiting, counts.failed};
    // The cast holds because the constructor puts only CounterTile objects into m_tiles. Only
    // index 0, the done tile, has a total; the others get an empty string.
    for (int i = 0; i < 4; ++i)
        static_cast<CounterTile*>(m_tiles[i])->setValues(QString::number(values[i]),
                                                         i == 0 ? QStringLiteral("of %1").arg(counts.total()) : QString());
    // The constructor keeps no pointer to the bar or the status label, so renaming either object
    // there would make its lookup return null and its update be skipped.
    if (auto* bar = findChild<LinearProgress*>(QStringLiteral("overallProgress")))
        bar->setValue(counts.fraction);
    if (auto* label = findChild<QORLabel*>(QStringLiteral("status")))
        label->setText(status);
}
