/*
 * Runs two modal dialogs and turns the outcome into a plain value: the chosen paths, or yes or no.
 * Both live on the stack and block in a nested event loop, so the caller waits while other events
 * are still handled.
 */
#include "FileTools/UI/FileToolsPanels.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

QStringList FileToolsPanels::chooseFilesAndFolders(QWidget* parent, const QString& title)
{
    // The non-native panel takes files and folders in one selection.
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::WindowModal);
    // These inner views exist only in Qt's own dialog, so the non-native option has to be set
    // before the lookup.
    if (auto* view = dialog.findChild<QListView*>(QStringLiteral("listView")))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (auto* view = dialog.findChild<QTreeView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

bool FileToolsPanels::confirmDestructive(QWidget* parent, const QString& title, const QString& message,
                                         const QString& action)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* yes = box.addButton(action, QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    // Only the destructive button gives true; Escape or closing the window counts as Cancel.
    return box.clickedButton() == yes;
}
