/*
 * Turns the stored counts, note and failures into widgets. `addTo` builds the parts in reading
 * order and appends them to a column the caller owns, whose spacing then applies; `makeWidget`
 * does the same with a column of its own. The widgets copy what they need, so the summary can be
 * destroyed while they are still on screen.
 */
#include "SharedUI/QORResultSummary.h"

#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageMetrics.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QCoreApplication>

QORDynamicColor QORResultSummary::Count::numberColor() const
{
    switch (emphasis) {
    case Emphasis::primary: return QORTheme::accent();
    // A failure count of 0 stays in the quiet secondary colour; 1 is enough for danger.
    case Emphasis::failure: return value >= 1 ? QORTheme::danger() : QORTheme::textSecondary();
    case Emphasis::neutral: break;
    }
    return QORTheme::textSecondary();
}

QString QORResultSummary::Failure::line() const
{
    // Passing both texts to one arg() call replaces the markers in a single pass, so a "%2" inside
    // a name is left as it is.
    return QCoreApplication::translate("QORResultSummary", "\u2022 %1: %2").arg(name, reason);
}

QORResultSummary::QORResultSummary(QList<Count> counts, std::optional<QString> note, QList<Failure> failures,
                                   std::function<void()> onDismiss)
    : m_counts(std::move(counts)), m_note(std::move(note)), m_failures(std::move(failures)),
      m_onDismiss(std::move(onDismiss))
{
}

QList<QWidget*> QORResultSummary::addTo(QBoxLayout* column, QWidget* parent) const
{
    QList<QWidget*> parts;
    // Number labels, captions and the button are all children of this widget, so deleting it
    // removes the whole row.
    auto* counterRow = new QWidget(parent);
    counterRow->setObjectName(QStringLiteral("qorSummaryCounters"));
    auto* row = new QHBoxLayout(counterRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    for (const Count& count : m_counts) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(1);
        // Plain digits without grouping (12345, not 12,345), equal-width figures.
        auto* number = new QORLabel(QString::number(count.value), QORType::metric(15, QFont::Bold),
                                    count.numberColor(), counterRow);
        number->setObjectName(QStringLiteral("qorSummaryNumber"));
        cell->addWidget(number);
        cell->addWidget(new QORLabel(count.label, QORType::textStyle(QORTextStyle::caption2),
                                     QORTheme::textSecondary(), counterRow));
        row->addLayout(cell);
    }
    // The stretch keeps the counters at the left and sends the button to the right end.
    row->addStretch(1);
    if (m_onDismiss) {
        auto* dismiss = new QORButton(QORButtonStyle::tertiary,
                                      QCoreApplication::translate("QORResultSummary", "Dismiss"), counterRow);
        // The lambda holds its own copy of the callback, not `this`, because a click can come long
        // after this value is gone.
        const auto onDismiss = m_onDismiss;
        QObject::connect(dismiss, &QPushButton::clicked, dismiss, [onDismiss] { onDismiss(); });
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
    }
    parts.append(counterRow);

    // A note that is absent and one that is present but empty are treated alike: no label, hence
    // no blank gap in the column.
    if (m_note && !m_note->isEmpty()) {
        auto* note = new QORLabel(*m_note, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary(),
                                  parent);
        note->setWrapping(true);
        parts.append(note);
    }
    for (const Failure& failure : m_failures) {
        auto* line = new QORLabel(failure.line(), QORType::textStyle(QORTextStyle::caption), QORTheme::danger(),
                                  parent);
        line->setObjectName(QStringLiteral("qorSummaryFailure"));
        line->setWrapping(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        parts.append(line);
    }
    for (QWidget* part : parts)
        column->addWidget(part);
    return parts;
}

// With a null parent the returned box belongs to the caller, and deleting it deletes every part.
QWidget* QORResultSummary::makeWidget(QWidget* parent) const
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(QORPageMetrics::sectionSpacing));
    addTo(column, box);
    return box;
}
