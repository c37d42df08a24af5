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
        setAccessibleName(label + QLatin1Char(' ') + number + (of.isEmpty() ? QString() : QLatin1Char(' ') + of));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 6, 10, 6);
        column->setSpacing(1);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        auto* value = ActivityViews::digitsLabel(number, QORTextStyle::title3, numberColor, QFont::DemiBold);
        value->setObjectName(QStringLiteral("number"));
        line->addWidget(value, 0, Qt::AlignBaseline);
        if (!of.isEmpty())
            line->addWidget(ActivityViews::digitsLabel(of, QORTextStyle::caption), 0, Qt::AlignBaseline);
        line->addStretch();
        column->addLayout(line);
        column->addWidget(ActivityViews::label(label, QORTextStyle::caption2));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QORTheme::subtleFill().color());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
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
    tiles->addWidget(new CounterTile(QString::number(counts.done), QORTheme::successTint(),
                                     QStringLiteral("of %1").arg(counts.total()), QStringLiteral("Done")),
                     1);
    tiles->addWidget(new CounterTile(QString::number(counts.running), QORTheme::accent(), {}, QStringLiteral("Downloading")),
                     1);
    tiles->addWidget(new CounterTile(QString::number(counts.waiting), primary, {}, QStringLiteral("Waiting")), 1);
    tiles->addWidget(new CounterTile(QString::number(counts.failed),
                                     counts.failed == 0 ? QORTheme::textSecondary() : QORTheme::dangerTint(), {},
                                     QStringLiteral("Failed")),
                     1);
    column->addLayout(tiles);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const bool allDone = counts.running + counts.waiting + counts.failed == 0;
    auto* bar = new LinearProgress(counts.fraction, allDone ? QORTheme::successTint() : QORTheme::accent());
    bar->setObjectName(QStringLiteral("overallProgress"));
    row->addWidget(bar, 1, Qt::AlignVCenter);
    auto* statusLabel = ActivityViews::digitsLabel(status, QORTextStyle::caption);
    statusLabel->setObjectName(QStringLiteral("status"));
    row->addWidget(statusLabel);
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
    if (auto* bar = findChild<LinearProgress*>(QStringLiteral("overallProgress")))
        bar->setValue(counts.fraction);
    if (auto* label = findChild<QORLabel*>(QStringLiteral("status")))
        label->setText(status);
}
