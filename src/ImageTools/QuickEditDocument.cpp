/*
 * Keeps one open picture with its selection, paste buffer, undo history and pending saves. An edit
 * such as paste() hands runEdit() a work function, which computes an Edited value from a canvas
 * without touching the document, and a done function, which stores that value; small pictures are
 * handled on the spot, large ones on a worker thread. Before the work starts, old undo steps are
 * dropped to stay within m_memoryBudget. m_editing admits one such edit at a time, and
 * m_pictureGeneration tells results for a replaced picture from current ones. Saves queue in
 * m_saves and are written one after another.
 */
#include "ImageTools/QuickEditDocument.h"

#include "App/CapabilityStateStore.h"
#include "ImageTools/HeifCodec.h"
#include "ImageTools/ImageMetadata.h"
#include "ImageTools/LoadedImage.h"
#include "OS/Files.h"
#include "App/Format/QORFormat.h"
#include "OS/FutureCall.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

// A step for a changed area has its bytes in `pixels`, one for a changed canvas size has them in
// `frame`; the sum serves both.
qint64 QuickEditHistory::Step::bytes() const
{
    qint64 total = pixels.byteCount();
    for (const QuickEditPatch& patch : frame)
        total += patch.pixels.byteCount();
    return total;
}

// Makes the step that leads from `after` back to `before`, or none when they are equal. `hint`
// must cover everything the edit may have touched: a difference outside it goes unnoticed, and
// undo would not restore it. It may reach beyond the canvas, since differingArea() clips it.
std::optional<QuickEditHistory::Step> QuickEditHistory::stepBetween(const QuickEditCanvas& before,
                                                                   const QuickEditCanvas& after,
                                                                   std::optional<PixelRect> hint, qint64 room)
{
    const PixelRect all{0, 0, before.width(), before.height()};
    if (before.size() != after.size())
        return Step::wholeOf(before);
    const auto area = before.differingArea(after, hint.value_or(all));
    if (!area)
        return std::nullopt;
    // Keeping the earlier canvas itself costs nothing now; a copy of most of
    // it would hold a third picture while the edit is made.
    const qint64 bytes = area->width * area->height * 4;
    // A 1000 × 1000 canvas has 4,000,000 bytes. A changed area of 500 × 500 takes 1,000,000 and is
    // copied if `room` allows; one of 600 × 900 takes 2,160,000, more than half, so the whole
    // earlier canvas is kept.
    if (bytes > before.byteCount() / 2 || bytes > room)
        return Step::wholeOf(before);
    // The area is not empty and lies inside `before`, so copyRegion() has a value here.
    return Step::areaOf(*area, *before.copyRegion(*area));
}

// Makes the undo step for a change of canvas size. `origin` is where the new top left corner lies
// in `before`, negative when the canvas grew to the left or top. It fits only edits that leave the
// kept pixels as they were, because the step holds nothing but what was cut off.
QuickEditHistory::Step QuickEditHistory::reframingStep(const QuickEditCanvas& before, PixelPoint origin,
                                                       PixelSize afterSize, qint64 room)
{
    const qint64 w = before.width(), h = before.height();
    const PixelRect all{0, 0, w, h};
    const PixelRect kept = PixelRect{origin.x, origin.y, afterSize.width, afterSize.height}.clipped(w, h);
    // The parts of `before` outside what is kept: the rows above and below
    // it, then the columns left and right of it.
    QList<PixelRect> strips;
    // Without overlap the clipped origin may lie outside `before`, so no strips can be worked out
    // from it.
    if (kept.isEmpty()) {
        strips << all;
    } else {
        // Cropping 100 × 80 to 50 × 40 at (10, 20) gives strips of 100 × 20, 100 × 20, 10 × 40 and
        // 40 × 40. They don't overlap, and their 6000 pixels are exactly the 8000 less the 2000
        // kept.
        strips << PixelRect{0, 0, w, kept.y} << PixelRect{0, kept.y + kept.height, w, h - kept.y - kept.height}
               << PixelRect{0, kept.y, kept.x, kept.height}
               << PixelRect{kept.x + kept.width, kept.y, w - kept.x - kept.width, kept.height};
    }
    qint64 bytes = 0;
    for (const PixelRect& strip : strips)
        bytes += strip.isEmpty() ? 0 : strip.width * strip.height * 4;
    // In that example the strips take 24,000 of 32,000 bytes, more than half, so the whole canvas
    // is kept. Transparent strips count here too, though they would not be stored.
    if (bytes > before.byteCount() / 2 || bytes > room)
        return Step::wholeOf(before);
    Step step = Step::areaOf(all, QuickEditCanvas());
    // A set `size` is what sends applying() down its reframing branch; the step's own `pixels`
    // stay empty.
    step.size = before.size();
    step.offset = origin;
    for (const PixelRect& strip : strips) {
        // A transparent strip needs nothing: the restored canvas starts transparent.
        if (strip.isEmpty() || before.isClear(strip))
            continue;
        step.frame.append(QuickEditPatch{{strip.x, strip.y}, *before.copyRegion(strip)});
    }
    return step;
}

// Carries out a step and makes the one that reverses it, so the same function serves undo and
// redo. It changes no stack: finishUndo() or finishRedo() must store the result.
std::pair<QuickEditCanvas, QuickEditHistory::Step> QuickEditHistory::applying(const QuickEditCanvas& canvas,
                                                                              const Step& step, qint64 room)
{
    if (step.whole)
        return {step.pixels, Step::wholeOf(canvas)};
    if (step.size) {
        QuickEditCanvas restored = canvas.reframed(*step.size, step.offset, step.frame);
        // The inverse sees the offset from the other side. Undoing a crop at (10, 20) places the
        // small canvas at (10, 20) on the large one; redoing it places the large one at (-10, -20)
        // on the small one, which cuts the edges off again. That redo step needs no pixels, as the
        // small canvas is kept in full.
        Step inverse = reframingStep(canvas, {-step.offset.x, -step.offset.y}, restored.size(), room);
        return {std::move(restored), std::move(inverse)};
    }
    // Without room for a copy of the area, the present canvas itself is the way back.
    if (step.bytes() > room)
        return {canvas.placing(step.pixels, {step.area.x, step.area.y}),
                Step::wholeOf(canvas)};
    // The pixels now in the area become the inverse, so undo and redo swap the same rectangle to
    // and fro.
    std::optional<QuickEditCanvas> now = canvas.copyRegion(step.area);
    Step inverse = Step::areaOf(step.area, now.value_or(QuickEditCanvas()));
    return {canvas.placing(step.pixels, {step.area.x, step.area.y}), std::move(inverse)};
}

// A canvas equal to `current` records nothing, and the redo steps survive.
void QuickEditHistory::push(const QuickEditCanvas& canvas)
{
    if (auto step = stepBetween(current, canvas))
        record(std::move(*step), canvas);
}

void QuickEditHistory::record(Step step, const QuickEditCanvas& canvas)
{
    undoStack.append(std::move(step));
    // Steps beyond the count limit go without setting trimmedForMemory, so historyNotice() speaks
    // only of memory.
    while (undoStack.size() > limit)
        undoStack.removeFirst();
    current = canvas;
    // Redo steps start from a state this edit has replaced. They go before trim() so that their
    // bytes don't push out undo steps.
    redoStack.clear();
    trim();
}

void QuickEditHistory::trim()
{
    // The newest step stays even when it alone exceeds byteLimit, so the last edit can still be
    // undone.
    while (undoStack.size() > 1 && storedBytes() > byteLimit) {
        undoStack.removeFirst();
        trimmedForMemory = true;
    }
}

// A buffer shared by two steps counts twice here, unlike in QuickEditDocument::heldBytes().
qint64 QuickEditHistory::storedBytes() const
{
    qint64 total = 0;
    for (const QList<Step>* stack : {&undoStack, &redoStack}) {
        for (const Step& step : *stack)
            total += step.bytes();
    }
    return total;
}

// Drops steps until at most `bytes` are stored, redo steps first, from the front of each stack,
// which is farthest from the present state. `replayingBackwards` is true for an undo, false for a
// redo and unset for a new edit. The returned total can still exceed `bytes` when the protected
// step is larger. Dropped steps go to `dropped`, if given, so that the caller decides where their
// memory is freed.
qint64 QuickEditHistory::letGoBeyond(qint64 bytes, std::optional<bool> replayingBackwards, QList<Step>* dropped)
{
    qint64 stored = storedBytes();
    // The step about to be put back stays: it is the last of its stack.
    const qsizetype keepUndo = replayingBackwards == std::optional(true) ? 1 : 0;
    const qsizetype keepRedo = replayingBackwards == std::optional(false) ? 1 : 0;
    auto dropFirst = [&](QList<Step>& stack) {
        // Taken off before the step leaves the stack, while first() still refers to it.
        stored -= stack.first().bytes();
        if (dropped)
            dropped->append(stack.takeFirst());
        else
            stack.removeFirst();
        trimmedForMemory = true;
    };
    while (stored > bytes && redoStack.size() > keepRedo)
        dropFirst(redoStack);
    while (stored > bytes && undoStack.size() > keepUndo)
        dropFirst(undoStack);
    return stored;
}

// Does the whole undo at once. QuickEditDocument::replay() instead calls applying() within an edit
// and finishUndo() when that is done.
void QuickEditHistory::undo()
{
    if (undoStack.isEmpty())
        return;
    auto [canvas, inverse] = applying(current, undoStack.last());
    finishUndo(canvas, std::move(inverse));
}

void QuickEditHistory::redo()
{
    if (redoStack.isEmpty())
        return;
    auto [canvas, inverse] = applying(current, redoStack.last());
    finishRedo(canvas, std::move(inverse));
}

// The step that was applied must still be the last of undoStack, since that one is removed
// whatever it holds.
void QuickEditHistory::finishUndo(const QuickEditCanvas& canvas, Step redoStep)
{
    undoStack.removeLast();
    redoStack.append(std::move(redoStep));
    current = canvas;
}

void QuickEditHistory::finishRedo(const QuickEditCanvas& canvas, Step undoStep)
{
    redoStack.removeLast();
    undoStack.append(std::move(undoStep));
    current = canvas;
}

QuickEditDocument::QuickEditDocument() : QuickEditDocument(QuickEditCanvas(800, 600, {255, 255, 255, 255}), std::nullopt)
{
    // Marks the white starting picture as nobody's work; loading a file or making an edit clears
    // it.
    m_placeholder = true;
}

QuickEditDocument::QuickEditDocument(const QuickEditCanvas& canvas, const std::optional<QString>& filePath)
    : m_canvas(canvas), m_filePath(filePath)
{
    // The history's `current` and m_canvas must show the same picture: push() compares with the
    // former, and later edits copy it back into the latter.
    m_history.current = canvas;
}

QuickEditDocument::~QuickEditDocument() = default;

std::shared_ptr<QuickEditDocument> QuickEditDocument::lookup(CapabilityStateStore& store)
{
    return store.getOrCreate<QuickEditDocument>(QStringLiteral("quick-edit.document"));
}

void QuickEditDocument::setSelection(const std::optional<PixelRect>& selection)
{
    // An equal selection sends no signal, so a listener that sets it again from changed() does not
    // loop. The selection is stored unclipped; clippedSelection() cuts it to the picture when it
    // is needed.
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT changed();
}

std::optional<QString> QuickEditDocument::historyNotice() const
{
    if (!m_history.trimmedForMemory)
        return std::nullopt;
    const qint64 steps = m_history.undoStack.size() + m_history.redoStack.size();
    // Both limits apply, byteLimit in trim() and m_memoryBudget in runEdit(), so the smaller one
    // is named.
    return QStringLiteral("Undo keeps %1 %2 of this picture: older ones were let go to stay within %3 of memory.")
        .arg(steps)
        .arg(steps == 1 ? QStringLiteral("step") : QStringLiteral("steps"))
        .arg(QORFormat::bytes(std::min(m_history.byteLimit, m_memoryBudget)));
}

qint64 QuickEditDocument::heldBytes() const
{
    // Each buffer once: a step or the paste buffer may hold the very pixels of another.
    QSet<const char*> seen;
    qint64 held = 0;
    auto add = [&](const QuickEditCanvas& canvas) {
        if (!canvas.isEmpty() && !seen.contains(canvas.pixels().constData())) {
            seen.insert(canvas.pixels().constData());
            held += canvas.byteCount();
        }
    };
    add(m_canvas);
    if (m_pasteBuffer)
        add(*m_pasteBuffer);
    for (const QList<QuickEditHistory::Step>* stack : {&m_history.undoStack, &m_history.redoStack}) {
        for (const QuickEditHistory::Step& step : *stack) {
            add(step.pixels);
            for (const QuickEditPatch& patch : step.frame)
                add(patch.pixels);
        }
    }
    return held;
}

QString QuickEditDocument::displayName() const
{
    return m_filePath ? QFileInfo(*m_filePath).fileName() : QStringLiteral("Untitled");
}

std::optional<PixelRect> QuickEditDocument::clippedSelection() const
{
    // No selection and a selection wholly outside the picture give the same answer, so callers
    // need only one test before using the result.
    if (!m_selection)
        return std::nullopt;
    const PixelRect c = m_selection->clipped(m_canvas.width(), m_canvas.height());
    if (c.isEmpty())
        return std::nullopt;
    return c;
}

void QuickEditDocument::load(const QuickEditCanvas& canvas, const QString& filePath)
{
    // Makes a running edit's result count as outdated and keeps earlier saves from setting the
    // path or the unsaved mark of the new picture. m_editing is left alone: new edits must wait
    // until the running one has ended.
    ++m_pictureGeneration;
    m_history = QuickEditHistory{};
    m_history.current = canvas;
    takeCanvas(canvas);
    m_selection.reset();
    m_pasteBuffer.reset();
    m_filePath = filePath;
    m_dirty = false;
    m_placeholder = false;
    Q_EMIT changed();
}

void QuickEditDocument::commit(const QuickEditCanvas& canvas)
{
    m_history.push(canvas);
    // Taken from the history rather than from `canvas`: when push() found no difference, the old
    // buffer stays in use and the new one can go.
    takeCanvas(m_history.current);
    m_dirty = true;
    m_placeholder = false;
    Q_EMIT changed();
}

namespace {
// Giving back the pages of large pixels takes a while: a worker lets go of
// them when this was the last hold on them.
template <typename T>
void releaseQuickEditPixels(T pixels, qint64 bytes)
{
    // The caller must move its own hold in here, or the worker would not be the last to let go.
    // Smaller pixels are freed at once when the parameter goes out of scope. The lambda is mutable
    // so that it can empty its capture itself.
    if (bytes > QuickEditDocument::inlineEditBytes)
        QThreadPool::globalInstance()->start([pixels = std::move(pixels)]() mutable { pixels = T(); });
}
} // namespace

void QuickEditDocument::takeCanvas(const QuickEditCanvas& canvas)
{
    // The new canvas is in place before the old one is released, so the document no longer holds
    // the old buffer when the worker drops it.
    QuickEditCanvas old = std::exchange(m_canvas, canvas);
    const qint64 bytes = old.byteCount();
    releaseQuickEditPixels(std::move(old), bytes);
}

QuickEditDocument::Edited QuickEditDocument::edited(const QuickEditCanvas& before, QuickEditCanvas after,
                                                    std::optional<PixelRect> hint, qint64 room)
{
    Edited out;
    // The step has to be worked out before `after` is moved away in the next line.
    out.step = QuickEditHistory::stepBetween(before, after, hint, room);
    out.canvas = std::move(after);
    return out;
}

// Runs `work` on the present canvas and passes its result to `done`. `incoming` is the number of
// bytes the work will need besides that canvas. False means that nothing was started and `done`
// will not be called. After true, `done` has already run for a small picture but is still to come
// for a large one, so callers must not count on its effects yet.
bool QuickEditDocument::runEdit(qint64 incoming, EditWork work, std::function<void(Edited&)> done,
                                std::optional<bool> replaying)
{
    if (m_editing)
        return false;
    // Room first: older steps go before the new picture is made, not after.
    qint64 held = m_canvas.byteCount() + incoming;
    if (m_pasteBuffer && !m_pasteBuffer->sharesPixels(m_canvas))
        held += m_pasteBuffer->byteCount();
    // Tested before any step is dropped, so a refused edit costs no undo history.
    if (held > m_memoryBudget) {
        Q_EMIT editRefused(
            QStringLiteral("That change needs more memory than Quick Edit takes for one picture (%1). Crop the picture "
                           "or make the canvas smaller first. Nothing was changed.")
                .arg(QORFormat::bytes(m_memoryBudget)));
        return false;
    }
    QList<QuickEditHistory::Step> dropped;
    // With a budget of 400 MB, a canvas of 100, 100 incoming and a paste buffer of 50, `held` is
    // 250 and the history may keep 150. If 120 of that remain stored, `room` below is 30 for the
    // new step.
    const qint64 stored = m_history.letGoBeyond(std::max<qint64>(m_memoryBudget - held, 0), replaying, &dropped);
    qint64 droppedBytes = 0;
    for (const QuickEditHistory::Step& step : dropped)
        droppedBytes += step.bytes();
    releaseQuickEditPixels(std::move(dropped), droppedBytes);
    const qint64 room = std::max<qint64>(m_memoryBudget - held - stored, 0);
    // The copy shares the buffer and keeps it alive for the worker, even if another file is loaded
    // meanwhile.
    const QuickEditCanvas before = m_canvas;
    if (before.byteCount() <= inlineEditBytes) {
        Edited result = work(before, room);
        done(result);
        return true;
    }
    // Set before changed() so that listeners already see the edit in progress. m_editGeneration
    // tells write() which picture the edit belongs to.
    m_editing = true;
    m_editGeneration = m_pictureGeneration;
    Q_EMIT changed();
    const quint64 generation = m_pictureGeneration;
    os::whenFinished(this, QtConcurrent::run([work = std::move(work), before, room]() { return work(before, room); }),
                     [this, generation, done = std::move(done)](Edited result) {
                         m_editing = false;
                         const bool current = generation == m_pictureGeneration;
                         if (current) // else a file was opened meanwhile
                             done(result);
                         // Saves asked for during the edit write its result.
                         for (PendingSave& save : m_saves) {
                             if (!save.picture)
                                 save.picture = current ? m_canvas : result.canvas;
                         }
                         Q_EMIT changed();
                         // A save waiting at the head of the queue may have its picture only now.
                         writeNext();
                     });
    return true;
}

void QuickEditDocument::applyEdit(Edited& edit)
{
    // Without a step nothing differed: the history stays as it is, and takeCanvas() puts the same
    // canvas back.
    if (edit.step)
        m_history.record(std::move(*edit.step), edit.canvas);
    takeCanvas(m_history.current);
    m_dirty = true;
    m_placeholder = false;
    Q_EMIT changed();
}

void QuickEditDocument::copySelection()
{
    const auto clipped = clippedSelection();
    if (!m_selection || !clipped || m_editing)
        return;
    const PixelRect rect = *m_selection;
    // The old buffer is replaced for certain: let it go before the copy is made.
    std::optional<QuickEditCanvas> previous = std::exchange(m_pasteBuffer, std::nullopt);
    // Only the region is new, as the canvas itself doesn't change. With m_pasteBuffer emptied,
    // runEdit() leaves the old buffer out of its sum.
    const bool started = runEdit(
        clipped->width * clipped->height * 4,
        [rect](const QuickEditCanvas& c, qint64) {
            // The unchanged canvas goes along because runEdit() hands it to waiting saves if
            // another file is opened meanwhile. No step is set, and the done function skips
            // applyEdit(), so copying neither marks the picture as changed nor adds to the
            // history.
            Edited out;
            out.canvas = c;
            out.region = c.copyRegion(rect);
            return out;
        },
        [this](Edited& edit) {
            if (edit.region) {
                m_pasteBuffer = std::move(edit.region);
                Q_EMIT changed();
            }
        });
    // After a refusal the earlier copy can still be pasted.
    if (!started)
        m_pasteBuffer = std::move(previous);
    else if (previous) {
        const qint64 bytes = previous->byteCount();
        releaseQuickEditPixels(std::move(*previous), bytes);
    }
}

void QuickEditDocument::cutSelection()
{
    const auto clipped = clippedSelection();
    if (!m_selection || !clipped || m_editing)
        return;
    const PixelRect rect = *m_selection;
    std::optional<QuickEditCanvas> previous = std::exchange(m_pasteBuffer, std::nullopt);
    // Two new buffers are needed: the picture with the hole, and the region for the paste buffer.
    const bool started = runEdit(
        m_canvas.byteCount() + clipped->width * clipped->height * 4,
        [rect](const QuickEditCanvas& c, qint64 room) {
            auto region = c.copyRegion(rect);
            if (!region)
                return Edited{c, std::nullopt, std::nullopt};
            const PixelRect taken = rect.clipped(c.width(), c.height());
            QuickEditCanvas cleared = c.clearing(rect);
            // A selection with transparent margins changes only its inner part. Of 100 × 100
            // pixels with a clear border of 10, differingArea() gives 80 × 80, which is not
            // `taken`, so stepBetween() makes the step from the smaller area.
            Edited out;
            // Where the whole region changed, the undo step and the paste
            // buffer are the same pixels: one copy serves both.
            if (c.differingArea(cleared, taken) == taken && region->byteCount() <= c.byteCount() / 2)
                out.step = QuickEditHistory::Step::areaOf(taken, *region);
            else
                out.step = QuickEditHistory::stepBetween(c, cleared, rect, room);
            out.canvas = std::move(cleared);
            out.region = std::move(region);
            return out;
        },
        [this](Edited& edit) {
            if (!edit.region)
                return;
            m_pasteBuffer = std::move(edit.region);
            applyEdit(edit);
        });
    if (!started)
        m_pasteBuffer = std::move(previous);
    else if (previous) {
        const qint64 bytes = previous->byteCount();
        releaseQuickEditPixels(std::move(*previous), bytes);
    }
}

void QuickEditDocument::paste()
{
    if (!m_pasteBuffer)
        return;
    const auto clipped = clippedSelection();
    const PixelPoint at = clipped ? PixelPoint{clipped->x, clipped->y} : PixelPoint{0, 0};
    const QuickEditCanvas buffer = *m_pasteBuffer;
    // The pasted rectangle may stick out of the canvas; as a hint that does no harm, since it is
    // clipped before the comparison.
    runEdit(
        m_canvas.byteCount(),
        [buffer, at](const QuickEditCanvas& c, qint64 room) {
            return edited(c, c.pasting(buffer, at), PixelRect{at.x, at.y, buffer.width(), buffer.height()}, room);
        },
        [this, at, size = buffer.size()](Edited& edit) {
            // Set before applyEdit(), whose changed() signal should already show the pasted area
            // as selected. The rectangle keeps the buffer's full size, even where it passes the
            // edge.
            m_selection = PixelRect{at.x, at.y, size.width, size.height};
            applyEdit(edit);
        });
}

void QuickEditDocument::deleteSelection()
{
    const auto clipped = clippedSelection();
    if (!clipped)
        return;
    const PixelRect rect = *clipped;
    // Clearing an area that is already transparent records no step, since stepBetween() finds no
    // difference.
    runEdit(
        m_canvas.byteCount(),
        [rect](const QuickEditCanvas& c, qint64 room) { return edited(c, c.clearing(rect), rect, room); },
        [this](Edited& edit) { applyEdit(edit); });
}

void QuickEditDocument::cropToSelection()
{
    const auto clipped = clippedSelection();
    if (!m_selection || !clipped)
        return;
    const PixelRect rect = *m_selection;
    runEdit(
        clipped->width * clipped->height * 4,
        [rect](const QuickEditCanvas& c, qint64 room) {
            auto region = c.copyRegion(rect);
            if (!region)
                return Edited{c, std::nullopt, std::nullopt};
            // When the selection covers the whole picture, copyRegion() returns the canvas itself;
            // the shared buffer shows that, and no step is made.
            Edited out;
            // Undo needs only what lay outside the selection.
            if (!region->sharesPixels(c)) {
                const PixelRect kept = rect.clipped(c.width(), c.height());
                out.step = QuickEditHistory::reframingStep(c, {kept.x, kept.y}, region->size(), room);
            }
            out.canvas = *region;
            out.region = std::move(region); // says there was something to crop to
            return out;
        },
        [this](Edited& edit) {
            if (!edit.region)
                return;
            // Lets go of the second hold on the cropped pixels. The selection goes too, as its
            // coordinates belonged to the larger canvas.
            edit.region.reset();
            m_selection.reset();
            applyEdit(edit);
        });
}

std::optional<QString> QuickEditDocument::sizeRefusal(PixelSize size)
{
    // A side below 1 gets no sentence here, so a missing answer doesn't mean that the size is
    // allowed; resizeCanvas() tests for such sides itself.
    if (size.width < 1 || size.height < 1 || QuickEditCanvas::isAllowedSize(size.width, size.height))
        return std::nullopt;
    const QLocale locale;
    return QStringLiteral("That size is too large: a canvas can be at most %1 pixels on a side and %2 pixels in "
                          "all. Nothing was changed.")
        .arg(locale.toString(QuickEditCanvas::maxSide), locale.toString(QuickEditCanvas::maxBytes / 4));
}

bool QuickEditDocument::resizeCanvas(PixelSize size)
{
    if (size.width < 1 || size.height < 1 || sizeRefusal(size))
        return false;
    if (size == m_canvas.size())
        return true;
    // The origin is (0, 0) because the top left corner stays put. Going from 100 × 80 to 60 × 100
    // keeps 60 × 80, and the step stores the 40 × 80 strip on the right unless it is transparent.
    runEdit(
        size.width * size.height * 4,
        [size](const QuickEditCanvas& c, qint64 room) {
            // Undo needs only what a smaller canvas cut off; after a larger one, nothing.
            return Edited{c.resizedCanvas(size), QuickEditHistory::reframingStep(c, {0, 0}, size, room), std::nullopt};
        },
        [this](Edited& edit) { applyEdit(edit); });
    return true;
}

void QuickEditDocument::moveSelection(qint64 dx, qint64 dy)
{
    if (!hasSelection())
        return;
    const PixelRect stored = *m_selection;
    const PixelRect from = stored.clipped(m_canvas.width(), m_canvas.height());
    const PixelRect to{from.x + dx, from.y + dy, from.width, from.height};
    // The change lies within the hole and the place the pixels land.
    const qint64 left = std::min(from.x, to.x), top = std::min(from.y, to.y);
    // The smallest rectangle around both places: moving a region 20 wide from x = 10 by 5 gives
    // left = 10 and a width of 15 + 20 - 10 = 25. It serves as the hint, so it must cover the hole
    // as well as the target.
    const PixelRect touched{left, top, std::max(from.x, to.x) + from.width - left,
                            std::max(from.y, to.y) + from.height - top};
    runEdit(
        m_canvas.byteCount(),
        [stored, dx, dy, touched](const QuickEditCanvas& c, qint64 room) {
            return edited(c, c.movingRegion(stored, dx, dy), touched, room);
        },
        [this, stored, dx, dy](Edited& edit) {
            // Pixels moved past the edge are gone, so the selection shrinks to what is still
            // visible. m_canvas is still the old canvas here, but a move keeps the size.
            m_selection = PixelRect{stored.x + dx, stored.y + dy, stored.width, stored.height}.clipped(
                m_canvas.width(), m_canvas.height());
            applyEdit(edit);
        });
}

void QuickEditDocument::undo()
{
    replay(true);
}

void QuickEditDocument::redo()
{
    replay(false);
}

void QuickEditDocument::replay(bool backwards)
{
    if (m_editing)
        return;
    const QList<QuickEditHistory::Step>& steps = backwards ? m_history.undoStack : m_history.redoStack;
    if (steps.isEmpty()) {
        m_dirty = true;
        m_placeholder = false;
        m_selection = clippedSelection();
        Q_EMIT changed();
        return;
    }
    // A copy for the worker, while the original stays on its stack until finishUndo() or
    // finishRedo() removes it. Passing `backwards` to runEdit() keeps letGoBeyond() from dropping
    // it.
    const QuickEditHistory::Step step = steps.last();
    // A whole step brings its own canvas and needs nothing new. The others need a new canvas plus
    // room for the inverse: on 1000 × 1000 pixels with an area of 200 × 100, that is 4,000,000 +
    // 80,000 bytes.
    const qint64 incoming = step.whole ? 0
                            : step.size ? step.size->width * step.size->height * 4 + step.bytes()
                                        : m_canvas.byteCount() + step.bytes();
    runEdit(
        incoming,
        [step](const QuickEditCanvas& c, qint64 room) {
            auto [canvas, inverse] = QuickEditHistory::applying(c, step, room);
            return Edited{std::move(canvas), std::move(inverse), std::nullopt};
        },
        [this, backwards](Edited& edit) {
            // applying() returns an inverse in each case, so the step has a value here.
            if (backwards)
                m_history.finishUndo(edit.canvas, std::move(*edit.step));
            else
                m_history.finishRedo(edit.canvas, std::move(*edit.step));
            takeCanvas(m_history.current);
            m_dirty = true;
            m_placeholder = false;
            // Undo can change the canvas size, so the selection is cut again, after takeCanvas()
            // because clippedSelection() reads m_canvas.
            m_selection = clippedSelection();
            Q_EMIT changed();
        },
        backwards);
}

void QuickEditDocument::zoomIn()
{
    // Zooming in from 1.0 gives 1.25, and zooming out leads back to 1.0 unless a limit cut the
    // step short.
    m_zoom = std::clamp(m_zoom * 1.25, minZoom, maxZoom);
    Q_EMIT changed();
}

void QuickEditDocument::zoomOut()
{
    m_zoom = std::clamp(m_zoom / 1.25, minZoom, maxZoom);
    Q_EMIT changed();
}

void QuickEditDocument::zoomToFit(double width, double height)
{
    // Written as !(width > 0) so that NaN is turned away too.
    if (m_canvas.width() < 1 || m_canvas.height() < 1 || !(width > 0) || !(height > 0))
        return;
    const double fit = std::min(width / double(m_canvas.width()), height / double(m_canvas.height()));
    // The smaller ratio makes both sides fit: 2000 × 1000 in a 500 × 500 view gives min(0.25, 0.5)
    // = 0.25. Small pictures are not enlarged beyond 1.0, and minZoom wins where the fit would be
    // smaller.
    m_zoom = std::max(std::min(fit, 1.0), minZoom);
    Q_EMIT changed();
}

std::optional<QByteArray> QuickEditDocument::imageType(const QString& fileExtension)
{
    const QString ext = fileExtension.toLower();
    if (ext == QLatin1String("png"))
        return QByteArray("png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QByteArray("jpeg");
    if (ext == QLatin1String("tiff") || ext == QLatin1String("tif"))
        return QByteArray("tiff");
    if (ext == QLatin1String("heic"))
        return QByteArray("heic");
    return std::nullopt;
}

namespace {
// The picture as a viewer shows it: the EXIF orientation tag applied
// (mirror first where the tag asks for one, then the clockwise turn).
QImage uprightQuickEditImage(const QImage& image, int orientation)
{
    bool mirror = false;
    int turn = 0;
    switch (orientation) {
    case 2: mirror = true; break;
    case 3: turn = 180; break;
    case 4: mirror = true; turn = 180; break;
    case 5: mirror = true; turn = 270; break;
    case 6: turn = 90; break;
    case 7: mirror = true; turn = 90; break;
    case 8: turn = 270; break;
    // Value 1 and unknown values leave the image as it is.
    default: return image;
    }
    // The order matters for 5 and 7: mirroring and then turning by 270 swaps rows and columns, as
    // 5 asks, while turning first would give the result for 7.
    QImage out = mirror ? image.mirrored(true, false) : image;
    if (turn != 0)
        out = out.transformed(QTransform().rotate(turn), Qt::FastTransformation);
    return out;
}
} // namespace

std::expected<QuickEditCanvas, QuickEditImageError> QuickEditDocument::decode(const QByteArray& bytes)
{
    QByteArray type;
    auto image = decodeImage(bytes, &type);
    // A cut-off file is told as such, in the shared decoder's words.
    if (!image && image.error() == ImageFileError::incomplete)
        return std::unexpected(QuickEditImageError::incomplete);
    if (!image && image.error() == ImageFileError::damaged)
        return std::unexpected(QuickEditImageError::damaged);
    if (!image)
        return std::unexpected(QuickEditImageError::unreadable);
    // libheif places HEIF pixels upright itself; other formats carry the tag.
    if (!HeifCodec::typeOf(bytes.left(64)))
        image = uprightQuickEditImage(*image, ImageMetadata::fromBytes(bytes).orientation());
    if (image->isNull())
        return std::unexpected(QuickEditImageError::unreadable);
    QuickEditCanvas canvas = QuickEditCanvas::fromImage(std::move(*image));
    // Also reached by a picture that decoded well but is larger than isAllowedSize() permits.
    if (canvas.isEmpty())
        return std::unexpected(QuickEditImageError::unreadable);
    return canvas;
}

std::expected<QuickEditCanvas, QuickEditImageError> QuickEditDocument::readImage(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::unexpected(QuickEditImageError::unreadable);
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so without this test part of a file could be
    // decoded as if it were all of it.
    if (file.error() != QFile::NoError)
        return std::unexpected(QuickEditImageError::unreadable);
    return decode(bytes);
}

std::expected<QByteArray, QuickEditImageError> QuickEditDocument::encode(const QuickEditCanvas& canvas,
                                                                         const QString& fileExtension, double quality)
{
    const auto type = imageType(fileExtension);
    if (!type)
        return std::unexpected(QuickEditImageError::unsupportedFormat);
    // Lossless types take no quality; no metadata of any kind is written.
    const bool lossy = *type == "jpeg" || *type == "heic";
    // The view borrows the canvas's bytes, which stay alive for the length of this call.
    auto bytes = encodeImage(canvas.view(), *type, lossy ? std::optional<double>(quality) : std::nullopt,
                             ImageMetadata());
    if (!bytes)
        return std::unexpected(QuickEditImageError::encodeFailed);
    return *bytes;
}

std::expected<void, QuickEditDocument::SaveFailure> QuickEditDocument::writeFile(const QuickEditCanvas& canvas,
                                                                                const QString& path)
{
    auto bytes = encode(canvas, QFileInfo(path).suffix(), saveQuality);
    if (!bytes)
        return std::unexpected(SaveFailure{bytes.error(), errorText(bytes.error())});
    // The drive's own reason ("The drive is full.") is what the user needs to hear.
    if (const auto written = os::Files::writeAtomicallyReporting(path, *bytes); !written)
        return std::unexpected(SaveFailure{QuickEditImageError::writeFailed, written.error()});
    return {};
}

QString QuickEditDocument::errorText(QuickEditImageError error)
{
    // There is no default label, so a compiler can warn when an enumerator has no text. For
    // writeFailed, writeFile() passes on the drive's own reason instead of the general sentence
    // below.
    switch (error) {
    case QuickEditImageError::unreadable:
        return QStringLiteral("That file couldn't be opened as an image.");
    case QuickEditImageError::incomplete:
        return incompleteImageSentence(QStringLiteral("That image file")) + QLatin1Char('.');
    case QuickEditImageError::damaged:
        return damagedImageSentence(QStringLiteral("That image file")) + QLatin1Char('.');
    case QuickEditImageError::unsupportedFormat:
        return QStringLiteral("Save to PNG, JPEG, TIFF, or HEIC.");
    case QuickEditImageError::noDestination:
        return QStringLiteral("Choose where to save first.");
    case QuickEditImageError::encodeFailed:
    case QuickEditImageError::writeFailed:
        break;
    }
    return QStringLiteral("Something went wrong: the image could not be written.");
}

void QuickEditDocument::open(const QString& path)
{
    // Each call outdates the ones before it. If a second file is asked for while the first is
    // still loading, the first ends with token 1 against 2 and is dropped without an opened()
    // signal, whichever finishes first.
    const quint64 token = ++m_openToken;
    ++m_busy;
    os::whenFinished(this, QtConcurrent::run([path] { return readImage(path); }),
                     [this, token, path](const std::expected<QuickEditCanvas, QuickEditImageError>& result) {
        // Counted down before the token test, so replaced opens are taken off as well.
        --m_busy;
        if (token != m_openToken) // a later open replaced this one
            return;
        if (!result) {
            Q_EMIT opened(result.error());
            return;
        }
        load(*result, path);
        Q_EMIT opened(std::nullopt);
    });
}

void QuickEditDocument::save()
{
    if (!m_filePath) {
        // Queued so that saved() arrives after save() has returned, and a caller may start
        // listening after the call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT saved(QuickEditImageError::noDestination, errorText(QuickEditImageError::noDestination));
            },
            Qt::QueuedConnection);
        return;
    }
    write(*m_filePath, false);
}

void QuickEditDocument::saveAs(const QString& path)
{
    write(path, true);
}

void QuickEditDocument::write(const QString& path, bool adopt)
{
    // A save writes the picture as it is after every edit asked for before
    // it: while one is still being made, the save waits for its result.
    PendingSave pending{path, adopt, m_pictureGeneration, std::nullopt};
    // An edit left over from an earlier picture will not change the present canvas, so there is no
    // need to wait for it.
    if (!m_editing || m_editGeneration != m_pictureGeneration)
        pending.picture = m_canvas;
    m_saves.append(std::move(pending));
    ++m_busy;
    writeNext();
}

void QuickEditDocument::writeNext()
{
    // Only the first save is looked at. While it waits for its picture, later ones wait behind it
    // even if theirs are ready, which keeps the order.
    if (m_writing || m_saves.isEmpty() || !m_saves.first().picture)
        return;
    m_writing = true;
    // Holding this copy until the end keeps its buffer alive, so no newer picture can get the same
    // address and pass the sharesPixels() test below by chance.
    const QuickEditCanvas written = *m_saves.first().picture;
    const QString path = m_saves.first().path;
    os::whenFinished(this, QtConcurrent::run([written, path] { return writeFile(written, path); }),
                     [this, written](const std::expected<void, SaveFailure>& result) {
        // Other saves may have been appended meanwhile, but the first is still the one just
        // written, as entries are removed only here.
        const PendingSave done = m_saves.takeFirst();
        // Cleared before the signals, so a listener that saves again can start the next write at
        // once; the call at the end then finds m_writing set and returns.
        m_writing = false;
        --m_busy;
        if (!result) {
            Q_EMIT saved(result.error().error, result.error().reason);
        } else {
            // A save asked for before another file was opened says nothing
            // about the picture now shown.
            if (done.generation == m_pictureGeneration) {
                if (done.adopt)
                    m_filePath = done.path;
                // Edits made while the file was written are still unsaved.
                if (m_canvas.sharesPixels(written))
                    m_dirty = false;
            }
            Q_EMIT changed();
            Q_EMIT saved(std::nullopt, {});
        }
        // The next save starts only now, so saves land in the order asked.
        writeNext();
    });
}
