#pragma once
#include <QList>
#include <QString>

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
    // whisper.cpp model folders.
    static QStringList searchFolders();
    // The model's file in the first search folder that has it.
    static std::optional<QString> installedFileURL(const WhisperModel& model);
    // The installed models with their files, in catalogue order.
    static QList<std::pair<WhisperModel, QString>> installed();

    // Moves model files left directly in the default models folder into the
    // current folder's "whisper" folder when both are on one volume.
    static void migrateModelsFolderIfNeeded();
};
