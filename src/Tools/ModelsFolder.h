#pragma once
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

class QObject;

// Which folder holds the speech models: the default one under the
// application's data folder, or one the user chose (kept in the user
// defaults). Also checks a proposed folder and moves model files.
namespace ModelsFolder {

inline constexpr const char* keyRootDirectory = "modelsRootDirectory";

QString defaultURL();
QString current();
bool isCustom();
// Stores the chosen folder (cleaned path), or clears the choice; false when
// the settings file could not be written (the old choice then stays).
bool setCustom(const std::optional<QString>& folder);
// The same without waiting, for the window: the settings file is written on
// the background writer, the folder is in use only once the file holds it,
// and a failed write leaves the old one. `done` hears on the GUI thread
// whether it landed (while `context` lives).
void setCustomInBackground(const std::optional<QString>& folder, QObject* context,
                           std::function<void(bool written)> done);

// A sentence saying why the folder cannot be used, or nothing.
std::optional<QString> validate(const QString& folder);
bool canWrite(const QString& path);
std::optional<QString> nearestExistingAncestor(const QString& path);
bool isSameVolume(const QString& a, const QString& b);

// The direct entries of `folder` whose extension is exactly "bin".
QStringList modelFiles(const QString& folder);
// Moves the model files of `from` into `to`; the number moved, or a sentence
// saying what failed (files moved before the failure stay moved).
// `progress` (bytes done, bytes in all) is called on the calling thread as
// the work goes on; the move may run on any thread.
using Progress = std::function<void(qint64 done, qint64 total)>;
std::expected<int, QString> moveModels(const QString& from, const QString& to, const Progress& progress = {});
qint64 totalSize(const QStringList& files);

} // namespace ModelsFolder
