/*
 * Provides the titled card frame and the small widgets that the job editor's sections are built
 * from. A section adds its widgets to the card's content layout, and a refresh empties such
 * layouts with clearLayoutLater before filling them again.
 */
#include "Backup/UI/BackupEditorCard.h"

#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

BackupEditorCard::BackupEditorCard(const QString& title, QWidget* parent)
    : Panel(QORTheme::insetFill(0.2).color(), QORTheme::border().color(), 12, parent)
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
    // Maximum makes the size hint the upper limit of the height, so spare room in the editor does
    // not stretch the card.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QString BackupEditorCard::title() const
{
    return m_title->text();
}

namespace BackupEditorKit {

QLabel* caption(const QString& content, QWidget* parent)
{
    return BackupSourcesWidgets::text(content, QORType::caption(), QORTheme::textSecondary().color(), true, parent);
}

void clearLayoutLater(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // Deleting a layout leaves its widgets alive under their parent, so a nested one is
            // emptied first. The item deleted below is then that inner layout itself.
            clearLayoutLater(inner);
        }
        delete item;
    }
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // HexArgb keeps the colour's alpha, which the plain RGB name would lose.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QORTheme::border().color().name(QColor::HexArgb)));
    return line;
}

QMessageBox* alertBox(const QString& title, const QString& message, QWidget* parent)
{
    QMessageBox* box = QORDialogs::warningBox(parent, title, title, message);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

} // namespace BackupEditorKit
