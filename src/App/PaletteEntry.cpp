/*
 * Supplies the fixed list of places the palette can lead to and narrows it to what the user types.
 * all() builds the table once, through a small helper that turns literals into entries, and
 * filter() searches whatever list it is given without changing it. The order of the table is also
 * the order of the results within each group, so moving a row changes what the user sees first.
 */
#include "App/PaletteEntry.h"

namespace {

// The literals are read as UTF-8. Entries of one workspace repeat the same title and ID, and the
// two may differ: "Text" goes with "text-and-data".
PaletteEntry entry(const char* id, const char* title, const char* workspaceTitle, const char* workspaceID,
                   const char* segmentID, std::initializer_list<const char*> keywords)
{
    PaletteEntry e;
    e.id = QString::fromUtf8(id);
    e.title = QString::fromUtf8(title);
    e.workspaceTitle = QString::fromUtf8(workspaceTitle);
    e.workspaceID = QString::fromUtf8(workspaceID);
    // Home and System status pass null here because they name no segment; their segmentID keeps
    // the value a new entry starts with.
    if (segmentID)
        e.segmentID = QString::fromUtf8(segmentID);
    for (const char* keyword : keywords)
        e.keywords.append(QString::fromUtf8(keyword));
    return e;
}

} // namespace

const QList<PaletteEntry>& PaletteEntry::all()
{
    // Built at the first call and kept from then on, so the returned reference stays good for
    // later callers. Keywords must be written in lower case, because filter() lowers the query but
    // not the keywords: "PDF" in this table would never be found.
    static const QList<PaletteEntry> table = {
        entry("home", "Home", "Home", "home", nullptr, {"start", "overview", "welcome"}),
        entry("download", "Download", "Media", "media", "downloads.download",
              {"youtube", "playlist", "video", "audio", "yt-dlp", "grab", "idm", "download manager",
               "direct download", "file download", "dmg", "zip download", "resume download", "pause download",
               "queue", "progress", "history", "past downloads"}),
        entry("media-convert", "Convert & Trim", "Media", "media", "media-convert.main",
              {"mp3", "extract audio", "compress video", "hevc", "gif", "trim", "cut video", "ffmpeg",
               "convert video"}),
        entry("live-subs", "Live Subtitles", "Media", "media", "subtitles.live",
              {"subtitles", "captions", "translate", "tamil", "live captions", "overlay", "dubbing", "understand"}),
        entry("file-subs", "Subtitles from a File", "Media", "media", "subtitles.file",
              {"srt", "transcribe", "transcript", "subtitle file", "translate video", "whisper", "speech to text"}),
        entry("grab-text", "Grab Text", "Images", "images", "grab-text.main",
              {"ocr", "text from image", "screenshot to text", "copy text from image", "read image", "scan text"}),
        entry("qr", "QR Code", "Images", "images", "qr-code.main",
              {"qr", "generate qr", "scan qr", "decode qr", "barcode"}),
        entry("color", "Color", "Images", "images", "color-tools.main",
              {"eyedropper", "hex", "rgb", "oklch", "palette", "picker", "pick color"}),
        entry("metadata", "Metadata", "Files", "files", "file-metadata.main",
              {"title", "tags", "exif title", "write titles", "metadata"}),
        entry("diff", "Diff", "Text", "text-and-data", "text-diff.main",
              {"compare", "diff", "changes", "versions", "what changed"}),
        entry("system-status", "System status", "System", "system", nullptr,
              {"cpu", "memory", "ram", "network speed", "usage", "telemetry", "vitals", "monitor"}),
        entry("quick-edit", "Quick Edit", "Images", "images", "quick-edit.main",
              {"crop", "annotate", "markup", "screenshot", "draw"}),
        entry("image-convert", "Convert & Resize", "Images", "images", "image-utilities.main",
              {"shrink", "compress", "webp", "heic", "jpeg", "exif", "strip gps", "resize"}),
        entry("rename", "Batch Rename", "Files", "files", "batch-rename.main",
              {"rename", "number files", "prefix", "suffix"}),
        entry("pdf", "PDF Tools", "Files", "files", "pdf-utilities.main",
              {"merge pdf", "split", "reorder", "rotate", "extract pages", "combine"}),
        entry("archives", "Archives", "Files", "files", "archive-utilities.main",
              {"zip", "unzip", "tar", "gzip", "extract", "compress folder", "archive"}),
        entry("text", "Text Transform", "Text", "text-and-data", "text-utilities.main",
              {"uppercase", "lowercase", "kebab", "slug", "camel", "title case", "sort lines", "dedupe"}),
        entry("hash", "Hashes", "Text", "text-and-data", "hash-generator.main",
              {"sha-256", "sha256", "md5", "checksum"}),
        entry("password", "Password generator", "Text", "text-and-data", "password-generator.main",
              {"strong password", "random"}),
        entry("clean", "Clean caches", "System", "system", "system.main",
              {"free space", "cleaner", "storage", "disk", "clean up", "caches", "logs"}),
        entry("drives", "Drive health", "System", "system", "system.drives",
              {"drive", "disk health", "ejecting", "disconnect", "external drive", "smart", "volume", "usb drive",
               "verify disk"}),
        entry("clipboard", "Clipboard History", "Clipboard", "clipboard", "clipboard.main",
              {"copied", "paste", "search clipboard"}),
        entry("backup", "Backup", "Backup", "backup", "backup.setup",
              {"backup", "back up", "cloud backup", "google drive", "dropbox", "onedrive", "s3", "rclone", "sync",
               "offsite", "restore", "schedule backup"}),
    };
    return table;
}

QList<PaletteEntry> PaletteEntry::filter(const QList<PaletteEntry>& entries, const QString& query)
{
    // Blanks around the query are dropped, but those inside count: "disk health" must appear in a
    // title or keyword as one piece, not as two words.
    const QString needle = query.trimmed().toLower();
    // A query that is empty or only blanks shows the whole list rather than nothing.
    if (needle.isEmpty())
        return entries;
    // Two lists keep title matches ahead of keyword matches, whatever their places in the table.
    // For "text", Grab Text and Text Transform come first, then Subtitles from a File through its
    // keyword "speech to text", although it stands before both in the table. Diff is not found,
    // since workspace titles are not searched.
    QList<PaletteEntry> titleMatches;
    QList<PaletteEntry> keywordMatches;
    for (const PaletteEntry& e : entries) {
        if (e.title.toLower().contains(needle)) {
            titleMatches.append(e);
            // Going straight to the next entry keeps one that matches by title and keyword, such
            // as Diff for "diff", from being listed twice.
            continue;
        }
        for (const QString& keyword : e.keywords) {
            if (keyword.contains(needle)) {
                keywordMatches.append(e);
                // One matching keyword is enough; without the break, Archives would appear twice
                // for "zip", once for "zip" and once for "unzip".
                break;
            }
        }
    }
    return titleMatches + keywordMatches;
}
