#include "Speech/WhisperService.h"

#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

std::optional<QString> WhisperService::whisperExecutableURL()
{
    if (const auto managed = ManagedToolPaths::managedToolURL(QStringLiteral("whisper-cli")))
        return managed;
    for (const QString& name : {QStringLiteral("whisper-cli"), QStringLiteral("whisper-cpp")}) {
        for (const QString& folder : YTDLPToolLocator::fixedFolders()) {
            const QString candidate = folder + QLatin1Char('/') + name;
            if (ManagedToolPaths::isExecutableFile(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}
