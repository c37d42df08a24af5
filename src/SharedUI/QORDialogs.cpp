#include "SharedUI/QORDialogs.h"

#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeView>

#include <memory>

namespace QORDialogs {

namespace {

constexpr int kIconSide = 40;
constexpr int kLeastWidth = 360;
// The window buttons and padding of a title bar, beside the title's text.
constexpr int kTitleBarExtras = 140;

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

QMessageBox* messageBox(QWidget* parent, Tone tone, const QString& windowTitle, const QString& text,
                        const QString& informativeText)
{
    auto* box = new QMessageBox(parent);
    const QString title = windowTitle.isEmpty() ? text : windowTitle;
    box->setWindowTitle(title);
    box->setText(text);
    if (!informativeText.isEmpty())
        box->setInformativeText(informativeText);
    const auto [symbol, tint] = [tone]() -> std::pair<QString, QColor> {
        switch (tone) {
        case Tone::information: return {QStringLiteral("info.circle"), QORTheme::accent().color()};
        case Tone::success: return {QStringLiteral("checkmark.circle.fill"), QORTheme::successTint().color()};
        case Tone::warning: return {QStringLiteral("exclamationmark.triangle.fill"), QORTheme::warningTint().color()};
        case Tone::failure: break;
        }
        return {QStringLiteral("xmark.circle.fill"), QORTheme::dangerTint().color()};
    }();
    const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    box->setIconPixmap(QORSymbol::pixmap(symbol, kIconSide, tint, std::max<qreal>(ratio, 1.0)));
    // A message box sizes itself by its texts alone, so a short question
    // left its title cut to a few letters: room for the title, its frame's
    // buttons, and a sensible least width.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarExtras;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(std::max(kLeastWidth, titleWidth), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

QMessageBox* warningBox(QWidget* parent, const QString& windowTitle, const QString& text, const QString& informativeText)
{
    return messageBox(parent, Tone::warning, windowTitle, text, informativeText);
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
    const std::unique_ptr<QMessageBox> box(warningBox(parent, title, message));
    box->addButton(QMessageBox::Ok);
    box->setWindowModality(modality);
    box->exec();
}

} // namespace QORDialogs
