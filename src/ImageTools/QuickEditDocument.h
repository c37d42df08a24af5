#pragma once
#include "ImageTools/QuickEditCanvas.h"
#include "OS/RawEnum.h"

#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class CapabilityStateStore;

// `incomplete`: the file ends before its picture does (a cut-off download or copy).
// `damaged`: the file is whole but its structure is broken.
enum class QuickEditImageError { unreadable, unsupportedFormat, encodeFailed, noDestination, writeFailed, incomplete, damaged };

// Undo and redo states. A step keeps only what an edit changed: the pixels
// of the changed rectangle as they were (or the whole earlier canvas when the
// size changed), so a small edit on a large picture costs little memory.
struct QuickEditHistory {
    struct Step {
        PixelRect area;         // where `pixels` go back
        QuickEditCanvas pixels; // that area's pixels in the state the step restores
        bool whole = false;     // `pixels` is the whole canvas to restore
        qint64 bytes() const { return pixels.byteCount(); }
    };

    QuickEditCanvas current;
    QList<Step> undoStack; // oldest first
    QList<Step> redoStack; // next to redo last
    qint64 limit = 20;
    // The undo and redo states together hold at most this many bytes of
    // pixels; the oldest steps go first, the latest one always stays.
    qint64 byteLimit = qint64(2) << 30;
    // Set when steps were let go to stay within byteLimit.
    bool trimmedForMemory = false;

    // The step that takes `after` back to `before`; none when they are equal.
    // `hint` bounds where they may differ (same size only). Blocking: grows
    // with the picture.
    static std::optional<Step> stepBetween(const QuickEditCanvas& before, const QuickEditCanvas& after,
                                           std::optional<PixelRect> hint = std::nullopt);
    // `canvas` with the step put back, and the step that reverses that.
    static std::pair<QuickEditCanvas, Step> applying(const QuickEditCanvas& canvas, const Step& step);

    // Ignored when the canvas equals the current one.
    void push(const QuickEditCanvas& canvas);
    // Records an edit whose undo step is already known.
    void record(Step step, const QuickEditCanvas& canvas);
    qint64 storedBytes() const;
    void undo();
    void redo();
    // The ends of undo() and redo() once the canvas they lead to is made.
    void finishUndo(const QuickEditCanvas& canvas, Step redoStep);
    void finishRedo(const QuickEditCanvas& canvas, Step undoStep);

private:
    void trim();
};

// The model of Quick Edit: the picture, the selection, the file it came from,
// the dirty flag, the zoom, the undo history and the paste buffer. Reading
// and writing files runs off the main thread, and so does every edit of a
// large picture: isEditing() is true until its result is in, and other edits
// are refused meanwhile. Main thread only.
class QuickEditDocument : public QObject {
    Q_OBJECT
public:
    static constexpr double minZoom = 0.1;
    static constexpr double maxZoom = 16;
    static constexpr double saveQuality = 0.9;
    // Edits of pictures up to this many bytes are quick enough to make at once.
    static constexpr qint64 inlineEditBytes = qint64(4) << 20;

    // A new document: 800 × 600 opaque white, no file.
    QuickEditDocument();
    QuickEditDocument(const QuickEditCanvas& canvas, const std::optional<QString>& filePath);
    ~QuickEditDocument() override;

    // The document kept under "quick-edit.document".
    static std::shared_ptr<QuickEditDocument> lookup(CapabilityStateStore& store);

    const QuickEditCanvas& canvas() const { return m_canvas; }
    const std::optional<PixelRect>& selection() const { return m_selection; }
    void setSelection(const std::optional<PixelRect>& selection);
    const std::optional<QString>& filePath() const { return m_filePath; }
    bool isDirty() const { return m_dirty; }
    double zoom() const { return m_zoom; }
    const QuickEditHistory& history() const { return m_history; }
    const std::optional<QuickEditCanvas>& pasteBuffer() const { return m_pasteBuffer; }

    QString displayName() const;
    bool needsSaveAs() const { return !m_filePath; }
    std::optional<PixelRect> clippedSelection() const;
    bool hasSelection() const { return clippedSelection().has_value(); }
    bool canUndo() const { return !m_history.undoStack.isEmpty(); }
    bool canRedo() const { return !m_history.redoStack.isEmpty(); }
    // Why undo reaches back fewer steps than usual; nothing when it does not.
    std::optional<QString> historyNotice() const;

    // Replaces the picture (opening a file): fresh history, no selection, no paste buffer, clean.
    void load(const QuickEditCanvas& canvas, const QString& filePath);
    void commit(const QuickEditCanvas& canvas);

    void copySelection();
    void cutSelection();
    void paste();
    void deleteSelection();
    void cropToSelection();
    // Refuses (false) a size whose sides are not at least 1 or that is too
    // large; ignores the current size.
    bool resizeCanvas(PixelSize size);
    // The sentence shown when a size is refused for being too large; nothing when it is allowed.
    static std::optional<QString> sizeRefusal(PixelSize size);
    void moveSelection(qint64 dx, qint64 dy);
    void undo();
    void redo();
    void zoomIn();
    void zoomOut();
    void zoomToFit(double width, double height);

    // Files. These run anywhere and keep no state.
    static std::expected<QuickEditCanvas, QuickEditImageError> readImage(const QString& path);
    static std::expected<QuickEditCanvas, QuickEditImageError> decode(const QByteArray& bytes);
    static std::expected<QByteArray, QuickEditImageError> encode(const QuickEditCanvas& canvas,
                                                                 const QString& fileExtension, double quality);
    // "png", "jpeg", "tiff" or "heic" for a file-name extension (any case).
    static std::optional<QByteArray> imageType(const QString& fileExtension);
    // Why a save failed: the kind and the sentence to show, which for a
    // write names the drive's limit ("The drive is full.").
    struct SaveFailure {
        QuickEditImageError error;
        QString reason;
    };
    // Encodes and writes through a temporary file renamed over `path`.
    static std::expected<void, SaveFailure> writeFile(const QuickEditCanvas& canvas, const QString& path);
    static QString errorText(QuickEditImageError error);

    // Reads the file in the background and loads it; `opened` reports the outcome.
    void open(const QString& path);
    // Writes to the document's file; noDestination without one.
    void save();
    // Writes to `path` and adopts it as the document's file.
    void saveAs(const QString& path);
    bool isBusy() const { return m_busy > 0; }
    // An edit, undo or redo is being made on a worker.
    bool isEditing() const { return m_editing; }

Q_SIGNALS:
    void changed();
    void opened(std::optional<QuickEditImageError> error);
    // `reason` is the sentence to show on failure, empty on success.
    void saved(std::optional<QuickEditImageError> error, const QString& reason);

private:
    struct Edited {
        QuickEditCanvas canvas;
        std::optional<QuickEditHistory::Step> step;
        std::optional<QuickEditCanvas> region; // what Copy or Cut took
    };
    using EditWork = std::function<Edited(const QuickEditCanvas&)>;
    // Runs `work` on the canvas, on a worker when the picture is large, and
    // then `done` here, unless the picture was replaced meanwhile.
    void runEdit(EditWork work, std::function<void(Edited&)> done);
    // An edit's new canvas with its undo step; `hint` bounds the change.
    static Edited edited(const QuickEditCanvas& before, QuickEditCanvas after, std::optional<PixelRect> hint);
    void takeCanvas(const QuickEditCanvas& canvas);
    void applyEdit(Edited& edit);
    // Undo (backwards) or redo: puts the newest step of that stack back.
    void replay(bool backwards);
    void write(const QString& path, bool adopt);

    QuickEditCanvas m_canvas;
    std::optional<PixelRect> m_selection;
    std::optional<QString> m_filePath;
    bool m_dirty = false;
    double m_zoom = 1.0;
    QuickEditHistory m_history;
    std::optional<QuickEditCanvas> m_pasteBuffer;
    quint64 m_openToken = 0;
    int m_busy = 0;
    bool m_editing = false;
    // Bumped whenever the picture is replaced outright (opening a file).
    quint64 m_pictureGeneration = 0;
};

template <>
struct os::RawEnum<QuickEditImageError> {
    static constexpr std::pair<QuickEditImageError, std::string_view> table[] = {
        {QuickEditImageError::unreadable, "unreadable"},
        {QuickEditImageError::unsupportedFormat, "unsupportedFormat"},
        {QuickEditImageError::encodeFailed, "encodeFailed"},
        {QuickEditImageError::noDestination, "noDestination"},
        {QuickEditImageError::writeFailed, "writeFailed"},
        {QuickEditImageError::incomplete, "incomplete"},
        {QuickEditImageError::damaged, "damaged"}};
};
