/*
 * Lets the user set for how many days old copies are kept, with a label that puts the number into
 * words. The spin box holds the only copy of the value; refresh derives the label and the
 * accessible description from it. A change in the box refreshes first and then emits daysEdited,
 * while setDays takes the silent way.
 */
#include "Backup/UI/BackupRetentionSectionView.h"

#include "Backup/UI/BackupEditorTexts.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

BackupRetentionSectionView::BackupRetentionSectionView(QWidget* parent)
    : BackupEditorCard(QStringLiteral("Old versions"), parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_label = BackupSourcesWidgets::text(QString(), QORType::body(), QORTheme::textPrimary().color(), false, this);
    m_stepper = new QSpinBox(this);
    m_stepper->setRange(0, 3650);
    // Applies to the arrows only: typing can give 20, and a step up from there gives 35.
    m_stepper->setSingleStep(15);
    m_stepper->setAccessibleName(QStringLiteral("Days to keep old versions"));
    // Qt shows this text in place of number and suffix at the minimum of the range, so 0 reads
    // "forever" and 15 reads "15 days". It depends on the range starting at 0.
    m_stepper->setSpecialValueText(QStringLiteral("forever"));
    m_stepper->setSuffix(QStringLiteral(" days"));
    m_stepper->setMinimumWidth(110);
    connect(m_stepper, &QSpinBox::valueChanged, this, [this](int value) {
        refresh();
        Q_EMIT daysEdited(value);
    });
    row->addWidget(m_label);
    row->addStretch(1);
    row->addWidget(m_stepper);
    content()->addLayout(row);
    content()->addWidget(BackupSourcesWidgets::text(
        QStringLiteral("When a file changes or is deleted, the earlier copy is kept in a dated folder. After this many "
                       "days those old copies are removed to free space. Set 0 to keep them forever. Your latest copy "
                       "is never removed."),
        QORType::caption(), QORTheme::textSecondary().color(), true, this));
    refresh();
}

int BackupRetentionSectionView::days() const
{
    return m_stepper->value();
}

void BackupRetentionSectionView::setDays(int days)
{
    // Keeps a value set from code from being reported as a user's edit. The valueChanged handler
    // is silenced with it, hence the direct call to refresh.
    const QSignalBlocker block(m_stepper);
    m_stepper->setValue(BackupRetentionSection::clamped(days));
    refresh();
}

QString BackupRetentionSectionView::labelText() const
{
    return m_label->text();
}

void BackupRetentionSectionView::refresh()
{
    m_label->setText(BackupRetentionSection::label(m_stepper->value()));
    m_stepper->setAccessibleDescription(m_stepper->value() == 0 ? QStringLiteral("forever")
                                                                : QString::number(m_stepper->value())
                                                                      + QStringLiteral(" days"));
}
