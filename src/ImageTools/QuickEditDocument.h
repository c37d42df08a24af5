#pragma once
#include "ImageTools/QuickEditCanvas.h"
#include "OS/RawEnum.h"

#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class CapabilityStateStore;

// `incomplete`: the file ends before its picture does (a cut-off download or copy).
// `damaged`: the file is whole but its structure is broken.
enum class QuickEditImageError { unreadable, unsupportedFormat, encodeFailed, noDestination, writeFailed, incomplete, damaged };

// Undo and redo states. A step keeps only what an edit changed: the pixels
// of the changed rectangle as they were, or, across a change of size, the
// parts of the earlier picture that the new one lost; the whole earlier
// canvas (shared, not copied) only where that is about as large.
struct QuickEditHistory {
    struct Step {
        PixelRect area;         // where `pixels` go back
        QuickEditCanvas pixels; // that area's pixels in the state the step restores
        bool whole = false;     // `pixels` is the whole canvas to restore
        // Across a change of size: the canvas restored is `size` big, with
        // the present picture placed at `offset` and `frame` around it.
        std::optional<PixelSize> size;
        PixelPoint offset;
        QList<QuickEditPatch> frame; // transparent parts left out
        qint64 bytes() const;

        static Step wholeOf(const QuickEditCanvas& canvas)
        {
            Step step;
            step.area = {0, 0, canvas.width(), canvas.height()};
            step.pixels = canvas;
            step.whole = true;
            return step;
        }
        static Step areaOf(PixelRect area, const QuickEditCanvas& pixels)
        {
            Step step;
            step.area = area;
            step.pixels = pixels;
            return step;
        }
    };

    QuickEditCanvas current;
    QList<Step> undoStack; // oldest first
    QList<Step> redoStack; // next to redo last
    qint64 limit = 20;
    // The undo and redo states together hold at most this many bytes of
    // pixels; the oldest steps go first, the latest one always stays.
    qint64 byteLimit = qint64(2) << 30;
    // Set when steps were let go to stay within memory.
    bool trimmedForMemory = false;

    // The step that takes `after` back to `before`; none when they are equal.
    // `hint` bounds where they may differ (same size only); a changed area
    // larger than `room` bytes or half the picture is kept as the whole
    // earlier canvas. Blocking: grows with the picture.
    static std::optional<Step> stepBetween(const QuickEditCanvas& before, const QuickEditCanvas& after,
                                           std::optional<PixelRect> hint = std::nullopt,
                                           qint64 room = std::numeric_limits<qint64>::max());
    // The step back to `before` from a picture of `afterSize` whose top-left
    // pixel is `before`'s pixel at `origin` (a crop or a canvas resize), and
    // which holds `before`'s pixels wherever the two overlap.
    static Step reframingStep(const QuickEditCanvas& before, PixelPoint origin, PixelSize afterSize,
                              qint64 room = std::numeric_limits<qint64>::max());
    // `canvas` with the step put back, and the step that reverses that.
    static std::pair<QuickEditCanvas, Step> applying(const QuickEditCanvas& canvas, const Step& step,
                                                     qint64 room = std::numeric_limits<qint64>::max());

    // Ignored when the canvas equals the current one.
    void push(const QuickEditCanvas& canvas);
    // Records an edit whose undo step is already known.
    void record(Step step, const QuickEditCanvas& canvas);
    qint64 storedBytes() const;
    // Lets go of the oldest steps until the stored ones hold at most `bytes`,
    // the redo steps first, except the step an undo (or redo) is about to
    // put back. Returns the bytes still stored.
    qint64 letGoBeyond(qint64 bytes, std::optional<bool> replayingBackwards = std::nullopt,
                       QList<Step>* dropped = nullptr);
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
    // The pictures a document holds while an edit is made (the one shown,
    // the paste buffer, undo and redo steps, and the new one) stay within
    // this many bytes; the oldest undo steps are let go to keep it.
    static constexpr qint64 defaultMemoryBudget = 1'750'000'000;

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
    // False for a new document until a file is opened or its canvas is
    // edited: its white canvas is only a place to open into.
    bool hasPicture() const { return !m_placeholder; }
    qint64 memoryBudget() const { return m_memoryBudget; }
    void setMemoryBudget(qint64 bytes) { m_memoryBudget = bytes; }
    // The bytes of the pictures held now: the one shown, the paste buffer
    // (unless it is the same pixels) and the undo and redo steps.
    qint64 heldBytes() const;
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
    // An edit was not made: even without undo steps it would not fit in memoryBudget.
    void editRefused(const QString& reason);
    // `reason` is the sentence to show on failure, empty on success.
    void saved(std::optional<QuickEditImageError> error, const QString& reason);

private:
    struct Edited {
        QuickEditCanvas canvas;
        std::optional<QuickEditHistory::Step> step;
        std::optional<QuickEditCanvas> region; // what Copy or Cut took
    };
    // Makes the edit of a canvas; an undo step of more than `room` bytes is
    // not copied (the earlier canvas itself serves).
    using EditWork = std::function<Edited(const QuickEditCanvas&, qint64 room)>;
    // Runs `work` on the canvas, on a worker when the picture is large, and
    // then `done` here, unless the picture was replaced meanwhile.
    // `incoming` is what the edit allocates besides its undo step; older
    // steps are let go first so that everything stays within memoryBudget().
    // `replaying` says an undo (true) or redo (false) is made.
    // Returns whether the edit was started.
    bool runEdit(qint64 incoming, EditWork work, std::function<void(Edited&)> done,
                 std::optional<bool> replaying = std::nullopt);
    // An edit's new canvas with its undo step; `hint` bounds the change.
    static Edited edited(const QuickEditCanvas& before, QuickEditCanvas after, std::optional<PixelRect> hint,
                         qint64 room);
    void takeCanvas(const QuickEditCanvas& canvas);
    void applyEdit(Edited& edit);
    // Undo (backwards) or redo: puts the newest step of that stack back.
    void replay(bool backwards);
    // Saves wait in the order asked; the first one is written once its
    // picture is known and the save before it has landed.
    struct PendingSave {
        QString path;
        bool adopt = false;
        quint64 generation = 0;
        // None while an edit asked for before the save is still being made.
        std::optional<QuickEditCanvas> picture;
    };
    void write(const QString& path, bool adopt);
    void writeNext();

    QuickEditCanvas m_canvas;
    std::optional<PixelRect> m_selection;
    std::optional<QString> m_filePath;
    bool m_dirty = false;
    double m_zoom = 1.0;
    QuickEditHistory m_history;
    std::optional<QuickEditCanvas> m_pasteBuffer;
    bool m_placeholder = false;
    qint64 m_memoryBudget = defaultMemoryBudget;
    quint64 m_openToken = 0;
    int m_busy = 0;
    bool m_editing = false;
    quint64 m_editGeneration = 0; // the picture the edit under way works on
    // Bumped whenever the picture is replaced outright (opening a file).
    quint64 m_pictureGeneration = 0;
    QList<PendingSave> m_saves;
    bool m_writing = false;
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
