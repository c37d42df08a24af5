#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <Qt>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

// The file choosers and message boxes the pages show, set up in one place.
// A chooser runs window-modal over its page, like a sheet, and returns once
// it is closed. Pages call these from their own hooks, so tests answer in
// their place without a dialog.
namespace QORDialogs {

// What a file chooser shows; anything left empty keeps the dialog's default,
// so a page names only what it sets.
struct FileChooser {
    enum class Kind {
        openFile,            // one existing file
        openFiles,           // several existing files
        openFilesAndFolders, // several files and folders in one selection
        folder,              // one folder
        save                 // a new or existing file name to write
    };
    Kind kind = Kind::openFile;
    QString title = {};
    QStringList nameFilters = {};
    // Where it starts; empty: where the last chooser of the same place was
    // left this run, else the place's own folder (never the folder the
    // program was started from).
    QString directory = {};
    enum class Place { home, documents, downloads, music, pictures, videos };
    Place place = Place::home;
    // The name offered in a save chooser.
    QString suggestedName = {};
    QString defaultSuffix = {};
    // The accept button's text.
    QString acceptLabel = {};
    // False where the caller never replaces an existing file and says so itself.
    bool confirmOverwrite = true;
};

// The chosen paths; empty when cancelled.
QStringList choose(QWidget* parent, const FileChooser& chooser);
// The same as local file links.
QList<QUrl> chooseUrls(QWidget* parent, const FileChooser& chooser);
// The same without waiting: `chosen` is called with the paths once the
// chooser is accepted, never when it is cancelled.
void chooseLater(QWidget* parent, const FileChooser& chooser, std::function<void(const QStringList&)> chosen);
// The folder a chooser of `place` starts in when it names none.
QString startFolder(FileChooser::Place place);
// The first chosen path; nothing when cancelled.
std::optional<QString> chooseOne(QWidget* parent, const FileChooser& chooser);
std::optional<QUrl> chooseOneUrl(QWidget* parent, const FileChooser& chooser);

// What a message box tells: its symbol and tint.
enum class Tone { information, success, warning, failure };

// A message box with its texts, not yet shown and without buttons, for a
// caller that adds its own: the kit's symbol in place of the platform's stock
// icon, and wide enough that its window title is not cut short.
// `windowTitle` empty: the text.
QMessageBox* messageBox(QWidget* parent, Tone tone, const QString& windowTitle, const QString& text,
                        const QString& informativeText = {});
// The same with the warning tone.
QMessageBox* warningBox(QWidget* parent, const QString& windowTitle, const QString& text,
                        const QString& informativeText = {});

// The hooks pages keep so tests can answer in place of a chooser or a question.
using ChooseFilesHook = std::function<QStringList(QWidget* parent)>;
using ConfirmHook =
    std::function<bool(QWidget* parent, const QString& title, const QString& message, const QString& action)>;

// A question before a destructive action, with Cancel as the default.
struct Confirmation {
    QString title = {};
    QString message = {};
    QString action = {};
    // Empty: the title.
    QString windowTitle = {};
};
// Asks window-modal and waits; true when the action was chosen.
bool confirm(QWidget* parent, const Confirmation& confirmation);
// The same, in the form of a ConfirmHook.
bool confirmAction(QWidget* parent, const QString& title, const QString& message, const QString& action);

// Tells of a failure in a warning box with OK and waits until it is closed.
void report(QWidget* parent, const QString& title, const QString& message,
            Qt::WindowModality modality = Qt::WindowModal);

} // namespace QORDialogs
