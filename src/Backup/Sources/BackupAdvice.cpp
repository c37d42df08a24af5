/*
 * Holds a fixed table of file groups with their skip rules and assigns a path to at most one of
 * them. The search goes through the table in order and leaves the rule matching itself to
 * BackupScan, so the table's order is part of the result.
 */
#include "Backup/Sources/BackupAdvice.h"

#include "Backup/Sources/BackupScan.h"

const std::vector<BackupAdvice>& BackupAdvice::catalogue()
{
    // The list is constant and shared, so its two zero counts stay zero; figures belong in a copy.
    // Moving a group changes both the index in Match and which group wins: a path that fits rules
    // of both "installers" and "applications" counts as an installer.
    static const std::vector<BackupAdvice> groups = {
        {QStringLiteral("model-weights"),
         {QStringLiteral("*.safetensors"), QStringLiteral("*.gguf"), QStringLiteral("*.ckpt"), QStringLiteral("*.pt"),
          QStringLiteral("*.pth"), QStringLiteral("*.onnx"), QStringLiteral("blobs/**")},
         QStringLiteral("AI model weights"),
         QStringLiteral("These are among the largest files on most computers. Only skip them if you can download "
                        "them again."),
         0, 0},
        {QStringLiteral("installers"),
         {QStringLiteral("*.pkg"), QStringLiteral("*.exe"), QStringLiteral("*.msi"), QStringLiteral("*.deb"),
          QStringLiteral("*.appimage")},
         QStringLiteral("Installers"),
         QStringLiteral("Usually downloads from a vendor that can be fetched again. If one is a signed copy you made "
                        "yourself, keep it."),
         0, 0},
        {QStringLiteral("applications"),
         {QStringLiteral("*.app/**")},
         QStringLiteral("Built and staged applications"),
         QStringLiteral("An .app bundle is thousands of files, and most can be rebuilt. But a signed, notarized "
                        "release copy (a DMG, ZIP or APK you shipped) may not rebuild identically, so keep those "
                        "unless you are sure."),
         0, 0},
        {QStringLiteral("xcode-results"),
         {QStringLiteral("*.xcresult/**"), QStringLiteral("*.xcarchive/**")},
         QStringLiteral("Xcode test results and archives"),
         QStringLiteral("Produced by a build, and reproduced by the next one."),
         0, 0},
    };
    return groups;
}

// Returns the position along with the rule, so a caller can add to its own counts by index. A path
// that no group matches gives nothing.
std::optional<BackupAdvice::Match> BackupAdvice::firstMatch(const QString& path)
{
    const auto& groups = catalogue();
    for (int i = 0; i < int(groups.size()); ++i) {
        if (auto rule = BackupScan::firstMatchingRule(path, groups[size_t(i)].rules))
            return Match{i, *rule};
    }
    return std::nullopt;
}
