#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// One staged file: the title it will get and how that title can be written.
struct MetadataPlanItem {
    // Fixed when the item is planned, never recomputed.
    enum class Status {
        readyPDF,      // a PDF, written through the PDF library
        readyExiftool, // an image or video file, and exiftool was found
        readyAudio,    // MP3, FLAC or WAV: written through the audio tag library
        needsExiftool, // an image or video file, but exiftool was not found
        unsupported,   // anything else
    };

    QString path;
    QString derivedTitle;
    Status status = Status::unsupported;

    const QString& id() const { return path; }
    bool isWritable() const
    {
        return status == Status::readyPDF || status == Status::readyExiftool || status == Status::readyAudio;
    }
    bool operator==(const MetadataPlanItem&) const = default;

    // One item per path, in order; touches no file.
    static QList<MetadataPlanItem> plan(const QStringList& paths, bool exiftoolAvailable);
    // "summer_trip-2024.final.mov" → "summer trip 2024 final".
    static QString deriveTitle(const QString& path);
    static Status classify(const QString& path, bool exiftoolAvailable);
    // Lower-case extensions exiftool writes titles into.
    static const QSet<QString>& exiftoolExtensions();
    // Lower-case extensions whose titles are audio tags (exiftool cannot write them).
    static const QSet<QString>& audioTagExtensions();
};

// Writes file titles into files.
class MetadataWriter {
public:
    struct Report {
        qint64 written = 0; // title written
        qint64 skipped = 0; // not attempted
        qint64 failed = 0;  // attempted and failed
        // Why files could not be written (a part of the program that is
        // missing, a full drive), in sentences; empty when nothing was.
        QString notice;
        bool operator==(const Report&) const = default;
    };

    // The exiftool program: the application's own copy, else the first
    // executable one in the user's and the system's program folders; nothing
    // when there is none. Looks afresh at every call.
    static std::optional<QString> locateExiftool();

    // Titles every writable item in order, one after the other; every item
    // lands in exactly one count. Blocking file work and child processes:
    // worker threads only. `progress` hears (items done, items) after each;
    // once `cancel` is set the items not yet begun count as skipped.
    static Report write(const QList<MetadataPlanItem>& items,
                        const std::function<void(qsizetype done, qsizetype total)>& progress = {},
                        const std::atomic_bool* cancel = nullptr);

    // Each writes into a private copy beside the file and puts the copy in
    // the file's place only when the write succeeded, so a failed write
    // leaves the file as it was. Symbolic links are followed: the link stays
    // a link. The PDF and audio writers use a module; when it is missing they
    // touch nothing and put the loader's sentence in `missingPart`, if given.
    // A file with several hard links is rewritten in place; when that fails
    // part-way, its titled copy stays beside it and the sentence saying so
    // goes into `missingPart` (`notice`) too.
    static bool writePDFTitle(const QString& path, const QString& title, QString* missingPart = nullptr);
    static bool writeWithExiftool(const QString& exiftool, const QString& title, const QString& path,
                                  QString* notice = nullptr);
    static bool writeAudioTitle(const QString& path, const QString& title, QString* missingPart = nullptr);
};
