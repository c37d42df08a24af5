/*
 * Shows a schedule problem as a tinted box with a clickable title, a message and a button. Title
 * and button run the same stored action, so there are two places to click but one repair.
 * setProblem writes all the texts, both at construction and when the row is reused for another
 * problem, and the static title and buttonTitle choose the wording by kind.
 */
#include "Backup/UI/BackupScheduleProblemRow.h"

#include "Backup/UI/BackupSurface.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

BackupScheduleProblemRow::BackupScheduleProblemRow(const ScheduleProblem& problem, std::function<void()> onFix,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_problem(problem)
    , m_onFix(std::move(onFix))
{
    setAccessibleName(QStringLiteral("Schedule problem"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    // The title is itself a button without chrome.
    m_titleButton = new QPushButton;
    m_titleButton->setFlat(true);
    m_titleButton->setCursor(Qt::PointingHandCursor);
    m_titleButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    // The button has no text of its own; icon and label sit in a layout inside it.
    auto* titleLine = new QHBoxLayout(m_titleButton);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(6);
    titleLine->addWidget(new SymbolView(QStringLiteral("calendar.badge.exclamationmark"), QORTheme::warningTint(), 12));
    m_titleText = BackupViews::text({}, BackupViews::caption(QFont::DemiBold), QORTheme::warningTint());
    // Lets a click on the words through to the button beneath; otherwise the label would be the
    // one to receive it.
    m_titleText->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLine->addWidget(m_titleText);
    titleLine->addStretch();
    connect(m_titleButton, &QPushButton::clicked, this, [this] {
        // The action is looked up at click time, so one set later through setOnFix is used, and an
        // empty one is skipped.
        if (m_onFix)
            m_onFix();
    });
    column->addWidget(m_titleButton);

    m_message = BackupViews::text({}, BackupViews::caption(), QORTheme::textSecondary(), true, true);
    m_message->setObjectName(QStringLiteral("scheduleProblemMessage"));
    column->addWidget(m_message);

    m_fix = new QORButton(QORButtonStyle::tertiary);
    connect(m_fix, &QPushButton::clicked, this, [this] {
        if (m_onFix)
            m_onFix();
    });
    column->addWidget(m_fix, 0, Qt::AlignLeft);
    // Has to come last, as it writes to the title, message and button made above, which have no
    // text until then.
    setProblem(problem);
}

QString BackupScheduleProblemRow::title(const ScheduleProblem& problem)
{
    switch (problem.kind) {
    case ScheduleProblem::Kind::appMoved: return QStringLiteral("Nightly backup can't start \u2014 Corvane was moved");
    case ScheduleProblem::Kind::notChanged: return QStringLiteral("Schedule not changed \u2014 click to fix");
    // Leaves the switch for the return below, which also serves a value outside the enum.
    case ScheduleProblem::Kind::notActive: break;
    }
    return QStringLiteral("Schedule not active \u2014 click to fix");
}

QString BackupScheduleProblemRow::buttonTitle(const ScheduleProblem& problem)
{
    return problem.kind == ScheduleProblem::Kind::appMoved ? QStringLiteral("Check again")
                                                           : QStringLiteral("Reinstall schedule");
}

void BackupScheduleProblemRow::setProblem(const ScheduleProblem& problem)
{
    m_problem = problem;
    m_titleText->setText(title(problem));
    m_titleButton->setToolTip(buttonTitle(problem));
    // A QPushButton works out its size from its own text and icon, which are empty here, and not
    // from the layout inside. Without this minimum the title could be cut off.
    m_titleButton->setMinimumHeight(m_titleText->sizeHint().height());
    m_message->setText(problem.message());
    m_fix->setText(buttonTitle(problem));
}

void BackupScheduleProblemRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A plain QWidget subclass paints no background by itself, so the tint is drawn here; the
    // children then paint on top of it.
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, QORTheme::warning().color(0.12));
}
