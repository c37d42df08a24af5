/*
 * Shows the result of a removal on a tinted panel, as a success or as a warning if something was
 * left over. The constructor creates the symbol and two empty labels, and setReport fills them,
 * both at first and for later reports. The report is also stored, because paintEvent picks the
 * background tint from it. Dismiss only runs the callback; the card neither hides nor deletes
 * itself.
 */
#include "Backup/UI/RemovalReportCard.h"

#include "Backup/UI/BackupSurface.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

RemovalReportCard::RemovalReportCard(const BackupScheduler::RemovalReport& report, std::function<void()> onDismiss,
                                     QWidget* parent)
    : QWidget(parent)
    , m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("removalReportCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(9);
    m_symbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), QORTheme::successTint(), 14);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_headline = BackupViews::text({}, BackupViews::font(13, QFont::DemiBold), QORTheme::textPrimary());
    m_headline->setObjectName(QStringLiteral("reportHeadline"));
    column->addWidget(m_headline);
    m_lines = BackupViews::text({}, BackupViews::caption(), QORTheme::textSecondary(), true, true);
    m_lines->setObjectName(QStringLiteral("reportLines"));
    column->addWidget(m_lines);
    row->addLayout(column, 1);
    auto* dismiss = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Dismiss"));
    dismiss->setFixedHeight(32);
    connect(dismiss, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    row->addWidget(dismiss, 0, Qt::AlignTop);
    // The tint is worked out in paintEvent, so a change of appearance needs a repaint.
    connect(&QORAppearanceState::instance(), &QORAppearanceState::changed, this, qOverload<>(&QWidget::update));
    // Must follow the creation of the symbol and both labels, which it writes to without a check.
    setReport(report);
}

QString RemovalReportCard::headline(const BackupScheduler::RemovalReport& report)
{
    return report.leftovers().empty() ? QStringLiteral("Removed") : QStringLiteral("Removed, with something left over");
}

void RemovalReportCard::setReport(const BackupScheduler::RemovalReport& report)
{
    m_report = report;
    // Symbol, headline and background each test leftovers() for themselves; a new condition for
    // the warning look has to go into all three.
    const bool leftovers = !report.leftovers().empty();
    m_symbol->setSymbol(leftovers ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
                        leftovers ? QORTheme::warningTint() : QORTheme::successTint());
    m_headline->setText(headline(report));
    // One label holds the whole summary, a line for each entry, so a report of any length needs no
    // new widgets.
    m_lines->setText(report.summary().join(QLatin1Char('\n')));
    update();
}

void RemovalReportCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Uses the full rectangle, since there is no outline that needs room at the edge.
    path.addRoundedRect(QRectF(rect()), 8, 8);
    const bool leftovers = !m_report.leftovers().empty();
    p.fillPath(path, (leftovers ? QORTheme::warning() : QORTheme::success()).color(0.1));
}
