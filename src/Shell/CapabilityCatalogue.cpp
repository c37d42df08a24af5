/*
 * Gathers the tools' descriptor factories from their separate modules into one ordered list. It
 * only takes the functions' addresses and calls none of them, so asking for the list builds no
 * descriptor.
 */
#include "Shell/CapabilityCatalogue.h"

#include "Backup/UI/BackupCapability.h"
#include "Clipboard/UI/ClipboardCapability.h"
#include "Downloads/UI/DownloadsCapability.h"
#include "FileTools/UI/ArchiveUtilitiesCapability.h"
#include "FileTools/UI/FileToolsCapabilities.h"
#include "Generators/UI/GeneratorCapabilities.h"
#include "ImageTools/UI/ImageUtilitiesCapability.h"
#include "ImageTools/UI/QuickEditCapability.h"
#include "Media/UI/MediaConvertCapability.h"
#include "PdfTools/UI/PDFUtilitiesCapability.h"
#include "Speech/UI/SubtitlesCapability.h"
#include "TextTools/UI/TextToolsCapability.h"

// The order is not grouped by module: GeneratorCapabilities, for instance, fills slots 5, 6, 15
// and 16. A tool added in the middle shifts those after it, so the numbered table has to change
// along with the list. A new list is returned on each call, and changing it does not affect later
// callers.
QList<AppModel::Factory> CapabilityCatalogue::factories()
{
    // The fixed order:
    //  1 downloads          2 media-convert      3 subtitles
    //  4 grab-text          5 qr-code            6 color-tools
    //  7 file-metadata      8 text-diff          9 quick-edit
    // 10 clipboard         11 batch-rename      12 archive-utilities
    // 13 pdf-utilities     14 image-utilities   15 password-generator
    // 16 hash-generator    17 text-utilities    18 backup
    return {
        &DownloadsCapability::downloads,
        &MediaConvertCapability::mediaConvert,
        &SubtitlesCapability::subtitles,
        &TextToolsCapability::grabText,
        &GeneratorCapabilities::qrCode,
        &GeneratorCapabilities::colorTools,
        &FileToolsCapabilities::fileMetadata,
        &TextToolsCapability::textDiff,
        &QuickEditCapability::quickEdit,
        &ClipboardCapability::clipboard,
        &FileToolsCapabilities::batchRename,
        &ArchiveUtilitiesCapability::archiveUtilities,
        &PDFUtilitiesCapability::pdfUtilities,
        &ImageUtilitiesCapability::imageUtilities,
        &GeneratorCapabilities::passwordGenerator,
        &GeneratorCapabilities::hashGenerator,
        &TextToolsCapability::textUtilities,
        &BackupCapability::backup,
    };
}
