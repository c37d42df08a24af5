#include "FileTools/MetadataWriter.h"

#include "Tools/ManagedToolPaths.h"
#include "Tools/YTDLPToolLocator.h"

std::optional<QString> MetadataWriter::locateExiftool()
{
    const QString name = QStringLiteral("exiftool");
    if (const auto managed = ManagedToolPaths::managedToolURL(name))
        return managed;
    for (const QString& folder : YTDLPToolLocator::fixedFolders()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (ManagedToolPaths::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}
