/*
 * Sets up and runs Qt file choosers, remembers where they were left, and builds message boxes on
 * one shared base. The blocking choosers go through choose(), which waits on a dialog, stores its
 * folder and returns the paths; chooseLater() shares the setup and the storing but delivers
 * through a callback. The stored folders sit in one static array for the life of the process and
 * decide where the next chooser of the same place opens. confirm() and report() get their box from
 * messageBox() by way of warningBox(), add buttons and wait.
 */
#include "SharedUI/QORDialogs.h"

#include "OS/Paths.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTreeView>

#include <array>
#include <memory>

namespace QORDialogs {

namespace {

constexpr int kIconSide = 40;
constexpr int kLeastWidth = 360;
// The window buttons and padding of a title bar, beside the title's text.
constexpr int kTitleBarExtras = 140;

using Place = FileChooser::Place;

// Where each place's last chooser was left, for the next one this run.
QString& lastFolder(Place place)
{
    // Indexed by the enum's value, so the size must match the number of places: a seventh Place
    // needs a seventh slot. An empty entry means no chooser of that place has been accepted yet.
    static std::array<QString, 6> folders;
    return folders[size_t(place)];
}

QString placeFolder(Place place)
{
    const auto standard = [](QStandardPaths::StandardLocation location) {
        return QStandardPaths::writableLocation(location);
    };
    QString folder;
    switch (place) {
    // Leaves the folder empty, which the check at the end turns into the home path.
    case Place::home: break;
    case Place::documents: folder = os::Paths::documents(); break;
    case Place::downloads: folder = os::Paths::downloads(); break;
    case Place::music: folder = standard(QStandardPaths::MusicLocation); break;
    case Place::pictures: folder = standard(QStandardPaths::PicturesLocation); break;
    case Place::videos: folder = standard(QStandardPaths::MoviesLocation); break;
    }
    // A user folder the account doesn't have: Home.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : os::Paths::home();
}

// Remembers where an accepted chooser was left.
void remember(const FileChooser& chooser, const QStringList& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo first(chosen.first());
    // A folder chooser that returned /a/b remembers /a/b itself, so the next one opens inside it.
    // Other kinds remember the parent: /a/b.txt gives /a, and so does a folder /a/b picked among
    // files.
    const QString folder = chooser.kind == FileChooser::Kind::folder && first.isDir() ? first.absoluteFilePath()
                                                                                         : first.absolutePath();
    // A path that is no existing folder leaves the earlier entry in place.
    if (QFileInfo(folder).isDir())
        lastFolder(chooser.place) = folder;
}

// Sets the chooser up, window-modal over `parent`, not yet shown.
void setUpChooser(QFileDialog& dialog, const FileChooser& chooser)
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
    // The folder is set before the suggested name is selected below, because a bare file name is
    // resolved against the dialog's current folder.
    dialog.setDirectory(chooser.directory.isEmpty() ? startFolder(chooser.place) : chooser.directory);
    if (!chooser.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, chooser.acceptLabel);
    if (!chooser.suggestedName.isEmpty())
        dialog.selectFile(chooser.suggestedName);
    if (chooser.kind == Kind::openFilesAndFolders) {
        // These are the Qt dialog's own list and tree views, which exist as child widgets only in
        // the non-native dialog. They are looked up by name and type, so each lookup is checked
        // for null.
        if (auto* view = dialog.findChild<QListView*>(QStringLiteral("listView")))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (auto* view = dialog.findChild<QTreeView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    dialog.setWindowModality(Qt::WindowModal);
}

} // namespace

QString startFolder(FileChooser::Place place)
{
    // Checked again on each call, since a remembered folder can be deleted or unmounted while the
    // program runs.
    const QString last = lastFolder(place);
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : placeFolder(place);
}

QStringList choose(QWidget* parent, const FileChooser& chooser)
{
    QFileDialog dialog(parent, chooser.title);
    setUpChooser(dialog, chooser);
    // Cancelling returns here, before remember(), so browsing around and then giving up does not
    // move the next chooser.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Every chooser reads its paths the same way: several names typed into
    // the name field count as several files.
    const QStringList chosen = dialog.selectedFiles();
    remember(chooser, chosen);
    return chosen;
}

QList<QUrl> chooseUrls(QWidget* parent, const FileChooser& chooser)
{
    QList<QUrl> urls;
    for (const QString& path : choose(parent, chooser))
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

void chooseLater(QWidget* parent, const FileChooser& chooser, std::function<void(const QStringList&)> chosen)
{
    // Lives on the heap because this function returns while the chooser is still open;
    // WA_DeleteOnClose frees it once it closes.
    auto* dialog = new QFileDialog(parent, chooser.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    setUpChooser(*dialog, chooser);
    // The chooser is captured by copy, as the caller's object may be gone by the time the user
    // accepts. Using the dialog as context ties the connection to its lifetime.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chooser, chosen = std::move(chosen)] {
        const QStringList paths = dialog->selectedFiles();
        // Stored before the callback runs, so a chooser opened from within it already starts in
        // the new folder.
        remember(chooser, paths);
        if (!paths.isEmpty() && chosen)
            chosen(paths);
    });
    dialog->open();
}

std::optional<QString> chooseOne(QWidget* parent, const FileChooser& chooser)
{
    const QStringList paths = choose(parent, chooser);
    if (paths.isEmpty())
        return std::nullopt;
    // With a kind that allows several files, the rest of the selection is dropped.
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
    // Belongs to the parent, if there is one; a caller that wants it gone sooner deletes it, as
    // confirm() and report() do through unique_ptr.
    auto* box = new QMessageBox(parent);
    const QString title = windowTitle.isEmpty() ? text : windowTitle;
    box->setWindowTitle(title);
    box->setText(text);
    if (!informativeText.isEmpty())
        box->setInformativeText(informativeText);
    // Failure leaves the switch and takes the return after it, so the lambda has a result on every
    // path.
    const auto [symbol, tint] = [tone]() -> std::pair<QString, QColor> {
        switch (tone) {
        case Tone::information: return {QStringLiteral("info.circle"), QORTheme::accent().color()};
        case Tone::success: return {QStringLiteral("checkmark.circle.fill"), QORTheme::successTint().color()};
        case Tone::warning: return {QStringLiteral("exclamationmark.triangle.fill"), QORTheme::warningTint().color()};
        case Tone::failure: break;
        }
        return {QStringLiteral("xmark.circle.fill"), QORTheme::dangerTint().color()};
    }();
    // The pixmap is rendered for the parent's screen scale, or the application's without a parent,
    // and never below 1.
    const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    box->setIconPixmap(QORSymbol::pixmap(symbol, kIconSide, tint, std::max<qreal>(ratio, 1.0)));
    // A message box sizes itself by its texts alone, so a short question
    // left its title cut to a few letters: room for the title, its frame's
    // buttons, and a sensible least width.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    // A title 100 px wide needs 240 and gets the least width of 360; one 300 px wide gets 440. The
    // box's font in bold stands in for the title bar's.
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarExtras;
    // A spacer of no height in a new last row, spanning all columns, widens the grid without
    // moving the texts or buttons.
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
    // Enter pressed at once therefore cancels instead of carrying out the action.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->exec();
    // Compares the button itself, because exec() gives no meaningful standard code for a custom
    // button. Closing the box or pressing Escape counts as a no.
    return box->clickedButton() == yes;
}

bool confirmAction(QWidget* parent, const QString& title, const QString& message, const QString& action)
{
    // The window title stays empty in this form, so messageBox() uses the question's title for the
    // window as well.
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
