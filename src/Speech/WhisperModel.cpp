/*
 * Answers which speech models exist, where their files are and which one suits a job. The fixed
 * catalogue is matched against a list of folders by installed(), and the questions about choosing
 * or translating start from its result. Nothing is cached, so each call looks at the disk again
 * and notices models added or removed since the last one. The order of the catalogue carries
 * meaning, because the automatic choice reads it as a ranking by size. Migration gathers loose
 * files into the folder in use, and the search list keeps finding those that could not be moved.
 */
#include "Speech/WhisperModel.h"

#include "OS/Paths.h"
#include "Tools/ModelsFolder.h"

#include <QDir>
#include <QFileInfo>

const QList<WhisperModel>& WhisperModel::catalogue()
{
    // Keep the entries sorted by size: automaticChoice() takes the last match as the largest and
    // the first as the smallest, without comparing approximateBytes.
    static const QList<WhisperModel> models = {
        {"base", "Base", "ggml-base.bin", 148000000,
         "Fastest. Fine for clear English; weak on Indian languages.", true, true},
        {"small", "Small", "ggml-small.bin", 488000000, "Usable Tamil, comfortably real-time.", true, true},
        {"large-v3-turbo-q5_0", "Large v3 Turbo", "ggml-large-v3-turbo-q5_0.bin", 574000000,
         "Fastest for transcripts in the original language. CANNOT translate to English — it returns source text "
         "instead. Use Large v3 for English subtitles.",
         true, false},
        {"large-v3-q5_0", "Large v3 (best quality)", "ggml-large-v3-q5_0.bin", 1080000000,
         "Best Tamil accuracy, and the only large model that translates to English. About 3 s per 5 s of audio, so "
         "live captions run roughly 8 s behind.",
         false, true},
    };
    return models;
}

QStringList WhisperModel::searchFolders()
{
    // When a file is in several folders the earliest one wins. The default folder has to stay
    // listed, since migration may leave models there.
    return {
        ModelsFolder::current() + QStringLiteral("/whisper"),
        ModelsFolder::defaultURL(),
        os::Paths::home() + QStringLiteral("/Documents/whisper-models"),
        os::Paths::home() + QStringLiteral("/.cache/whisper"),
        os::Paths::dataHome() + QStringLiteral("/whisper.cpp/models"),
        QStringLiteral("/usr/local/share/whisper.cpp/models"),
        QStringLiteral("/usr/share/whisper.cpp/models"),
    };
}

std::optional<QString> WhisperModel::installedFileURL(const WhisperModel& model)
{
    for (const QString& folder : searchFolders()) {
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + model.fileName);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

QList<std::pair<WhisperModel, QString>> WhisperModel::installed()
{
    QList<std::pair<WhisperModel, QString>> found;
    for (const WhisperModel& model : catalogue()) {
        if (const auto file = installedFileURL(model))
            found.append({model, *file});
    }
    return found;
}

std::optional<std::pair<WhisperModel, QString>> WhisperModel::automaticChoice(bool translating, bool live)
{
    // Filtering keeps catalogue order. With all four models installed, a translating job loses
    // only the Turbo model and keeps base, small and large-v3-q5_0.
    QList<std::pair<WhisperModel, QString>> candidates;
    for (const auto& entry : installed()) {
        if (!translating || entry.first.canTranslate)
            candidates.append(entry);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    if (!live)
        return candidates.last();
    // Searched from the large end. With all four installed, large-v3-q5_0 is passed over as not
    // live capable, so plain captions get the Turbo model and translated captions get small.
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        if (it->first.liveCapable)
            return *it;
    }
    // No candidate keeps up with live speech, so the smallest is used rather than none. The list
    // is known not to be empty here.
    return candidates.first();
}

std::optional<QString> WhisperModel::translationObjection(const std::optional<QString>& choiceID, bool translating)
{
    // No ID means the choice is automatic, and automaticChoice() already leaves out models that
    // can't translate.
    if (!choiceID || choiceID->isEmpty())
        return std::nullopt;
    for (const auto& entry : installed()) {
        if (entry.first.id != *choiceID)
            continue;
        if (translating && !entry.first.canTranslate)
            return entry.first.displayName +
                   QStringLiteral(" can't translate — it writes subtitles in the language being spoken, not "
                                  "English. Switch the model to Automatic, or turn off translating.");
        return std::nullopt;
    }
    // The chosen ID isn't among the installed models. That is not a translation problem, so no
    // objection is raised here.
    return std::nullopt;
}

bool WhisperModel::noInstalledModelCanTranslate()
{
    const auto models = installed();
    // With nothing installed the answer is false, so that a missing model isn't reported as one
    // that can't translate.
    if (models.isEmpty())
        return false;
    for (const auto& entry : models) {
        if (entry.first.canTranslate)
            return false;
    }
    return true;
}

QString WhisperModel::choiceRationale(const std::pair<WhisperModel, QString>& installed, bool translating,
                                      bool automatic)
{
    QString ending;
    // The user's own choice is tested first, so the text never credits translating for a model the
    // user picked.
    if (!automatic)
        ending = QStringLiteral(" — your choice.");
    else if (translating)
        ending = QStringLiteral(" — it can translate to English. Turn off translating to use a faster model.");
    else
        ending = QStringLiteral(" — fastest model that fits this job.");
    return QStringLiteral("Using ") + installed.first.displayName + ending;
}

std::expected<int, QString>
WhisperModel::migrateModelsFolderIfNeeded(const QString& modelsRoot,
                                          const std::function<void(qint64 done, qint64 total)>& progress)
{
    const QString oldFolder = ModelsFolder::defaultURL();
    const QString newFolder = modelsRoot + QStringLiteral("/whisper");
    // Cleaned paths are compared, so a trailing slash or a doubled separator doesn't make one
    // folder look like two.
    if (QDir::cleanPath(oldFolder) == QDir::cleanPath(newFolder))
        return 0;
    if (ModelsFolder::modelFiles(oldFolder).isEmpty())
        return 0;
    // Files are never copied across volumes here; they stay where they are
    // and are still found through the default folder.
    if (!ModelsFolder::isSameVolume(oldFolder, newFolder))
        return 0;
    const auto moved = ModelsFolder::moveModels(oldFolder, newFolder, progress);
    if (moved)
        return *moved;
    QString reason = moved.error();
    // The reason is placed mid-message with another sentence after it, so it must end in a full
    // stop.
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    // One arg() call with three values fills the places in a single pass, so a "%1" or "%2" inside
    // a folder name is left as it is.
    return std::unexpected(
        QStringLiteral("Moving the speech models into \u201C%1\u201D stopped. %2 The others stay in \u201C%3\u201D "
                       "and are still used from there.")
            .arg(QDir::cleanPath(newFolder), reason, QDir::cleanPath(oldFolder)));
}
