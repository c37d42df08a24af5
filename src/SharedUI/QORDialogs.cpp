#include "SharedUI/QORDialogs.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include <memory>

namespace QORDialogs {

namespace {

// Runs the chooser; false when it was cancelled.
bool runChooser(QFileDialog& dialog, const FileChooser& chooser)
{
    using Kind = FileChooser::Kind;
    switch (chooser.kind) {
    case Kind::openFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case Kind::openFiles:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case Kind::openFilesAndFolders:
        // Only the non-native chooser takes files and folders in one selection.
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        break;
    case Kind::folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    case Kind::save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        break;
    }
    if (!chooser.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!chooser.nameFilters.isEmpty())
        dialog.setNameFilters(chooser.nameFilters);
    if (!chooser.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(chooser.defaultSuffix);
    if (!chooser.directory.isEmpty())
        dialog.setDirectory(chooser.directory);
    if (!chooser.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, chooser.acceptLabel);
    if (!chooser.suggestedName.isEmpty())
        dialog.selectFile(chooser.suggestedName);
    if (chooser.kind == Kind::openFilesAndFolders) {
        if (auto* view = dialog.findChild<QListView*>(QStringLiteral("listView")))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (auto* view = dialog.findChild<QTreeView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    dialog.setWindowModality(Qt::WindowModal);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

QStringList choose(QWidget* parent, const FileChooser& chooser)
{
    QFileDialog dialog(parent, chooser.title);
    if (!runChooser(dialog, chooser))
        return {};
    return dialog.selectedFiles();
}

QList<QUrl> chooseUrls(QWidget* parent, const FileChooser& chooser)
{
    QFileDialog dialog(parent, chooser.title);
    if (!runChooser(dialog, chooser))
        return {};
    return dialog.selectedUrls();
}

std::optional<QString> chooseOne(QWidget* parent, const FileChooser& chooser)
{
    const QStringList paths = choose(parent, chooser);
    if (paths.isEmpty())
        return std::nullopt;
    return paths.first();
}

std::optional<QUrl> chooseOneUrl(QWidget* parent, const FileChooser& chooser)
{
    const QList<QUrl> urls = chooseUrls(parent, chooser);
    if (urls.isEmpty())
        return std::nullopt;
    return urls.first();
}

QMessageBox* warningBox(QWidget* parent, const QString& windowTitle, const QString& text, const QString& informativeText)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(windowTitle.isEmpty() ? text : windowTitle);
    box->setText(text);
    if (!informativeText.isEmpty())
        box->setInformativeText(informativeText);
    return box;
}

bool confirm(QWidget* parent, const Confirmation& confirmation)
{
    const std::unique_ptr<QMessageBox> box(
        warningBox(parent, confirmation.windowTitle, confirmation.title, confirmation.message));
    QPushButton* yes = box->addButton(confirmation.action, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->exec();
    return box->clickedButton() == yes;
}

bool confirmAction(QWidget* parent, const QString& title, const QString& message, const QString& action)
{
    return confirm(parent, {title, message, action});
}

void report(QWidget* parent, const QString& title, const QString& message, Qt::WindowModality modality)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
    box.setWindowModality(modality);
    box.exec();
}

} // namespace QORDialogs
