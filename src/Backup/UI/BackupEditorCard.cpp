#include "Backup/UI/BackupEditorCard.h"

#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QLabel>
#include <QVBoxLayout>

BackupEditorCard::BackupEditorCard(const QString& title, QWidget* parent)
    : Panel(QColor(0, 0, 0, 51), QORTheme::border().color(), 12, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(11);
    m_title = BackupSourcesWidgets::text(title, QORType::system(15, QFont::DemiBold), QORTheme::textPrimary().color(),
                                         false, this);
    column->addWidget(m_title);
    m_content = new QVBoxLayout;
    m_content->setSpacing(8);
    column->addLayout(m_content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QString BackupEditorCard::title() const
{
    return m_title->text();
}
