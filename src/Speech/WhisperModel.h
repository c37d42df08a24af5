#pragma once
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

// One speech model of the fixed catalogue that whisper-cli can run.
struct WhisperModel {
    QString id;
    QString displayName;
    QString fileName;
    qint64 approximateBytes = 0;
    QString note;
    bool liveCapable = false;
    bool canTranslate = false;

    bool operator==(const WhisperModel&) const = default;

    // The four models, from the smallest and fastest to the largest.
    static const QList<WhisperModel>& catalogue();

    // Where model files are looked for, in order: the current models
    // folder's "whisper" folder, the default models folder itself, the
    // user's whisper-models and cache folders, then the local and system
    // whisper.cpp model folders (/usr/local/share, then /usr/share).
    static QStringList searchFolders();
    // The model's file in the first search folder that has it.
    static std::optional<QString> installedFileURL(const WhisperModel& model);
    // The installed models with their files, in catalogue order.
    static QList<std::pair<WhisperModel, QString>> installed();

    // The model a job would use when the user leaves the choice to us: the
    // largest installed one that can do the job; for live captions the
    // largest that keeps up, else the smallest.
    static std::optional<std::pair<WhisperModel, QString>> automaticChoice(bool translating, bool live);
    // Why an explicitly chosen, installed model can't do a translating job.
    static std::optional<QString> translationObjection(const std::optional<QString>& choiceID, bool translating);
    static bool noInstalledModelCanTranslate();
    static QString choiceRationale(const std::pair<WhisperModel, QString>& installed, bool translating,
                                   bool automatic);

    // Moves model files left directly in the default models folder into the
    // "whisper" folder of `modelsRoot` (the folder in use) when both are on
    // one volume. File work that grows with the models: never on the GUI
    // thread. The number moved, or a sentence saying what stopped it; files
    // not moved stay where they are and are still found there.
    static std::expected<int, QString> migrateModelsFolderIfNeeded(
        const QString& modelsRoot, const std::function<void(qint64 done, qint64 total)>& progress = {});
};
