/*
 * Holds one text with its file, selection and edited mark, and moves it through undo and redo
 * stacks of whole-text snapshots. Text changes go through replaceText(), whose generation counter
 * later tells a finished save whether it wrote the current text. Each stack has a parallel list of
 * document numbers that must change in step with it, and the current number decides which file is
 * shown. openFile() and saveFile() do their disk work on a worker and finish in a callback that
 * checks captured numbers against the current ones before it changes state.
 */
#include "TextTools/TextDocument.h"

#include "OS/Files.h"
#include "OS/FutureCall.h"
#include "TextTools/TextUnicode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>

namespace {
// Judges single code units, so both halves of a CR LF count; code that needs the pair as one
// ending has to look at the neighbour itself.
bool isTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}
} // namespace

TextDocument::TextDocument(QObject* parent) : QObject(parent) {}

void TextDocument::setText(const QString& text)
{
    if (text == m_text)
        return;
    replaceText(text);
}

// Changes the text and nothing else: callers take the snapshot beforehand and set the edited mark
// and file path afterwards.
void TextDocument::replaceText(const QString& text)
{
    if (m_opening)
        m_changedWhileOpening = true;
    ++m_textGeneration;
    m_text = text;
    Q_EMIT textChanged();
    Q_EMIT changed();
}

void TextDocument::setDirty(bool dirty)
{
    if (dirty == m_isDirty)
        return;
    m_isDirty = dirty;
    Q_EMIT dirtyChanged();
    Q_EMIT changed();
}

void TextDocument::setFilePath(const QString& path)
{
    // Recorded even when the shown path stays the same: reopening the same file makes a new
    // document number, which needs its own entry.
    m_documentFiles.insert(m_document, path);
    if (m_filePath == path)
        return;
    m_filePath = path;
    Q_EMIT filePathChanged();
    Q_EMIT changed();
}

void TextDocument::showDocumentFile()
{
    // A document without an entry yields an empty optional, which shows it as untitled.
    const std::optional<QString> file = m_documentFiles.value(m_document);
    if (m_filePath == file)
        return;
    m_filePath = file;
    Q_EMIT filePathChanged();
    Q_EMIT changed();
}

void TextDocument::setSelection(TextSelection selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

// Widens a selection to whole lines, endings included. In "ab\r\ncd\n" a cursor at 5 moves back to
// 4, just after the LF, and forward to the LF at 6, giving location 4 and length 3.
TextSelection TextDocument::coveredLineRange(const QString& text, TextSelection selection)
{
    const qint64 length = text.size();
    if (length == 0)
        return {};
    const qint64 start = std::min(length, std::max<qint64>(0, selection.location));
    // Limited by the room left after start instead of by adding start and length, so a huge length
    // can't overflow.
    const qint64 count = std::min(length - start, std::max<qint64>(0, selection.length));

    // Start of the line holding `start`; the LF of a CR LF belongs to the
    // line the pair ends.
    qint64 begin = start;
    // From the LF of a pair, the loop below would stop at once on the CR before it and cut the
    // pair in two.
    if (begin > 0 && begin < length && text.at(begin) == u'\n' && text.at(begin - 1) == u'\r')
        --begin;
    while (begin > 0 && !isTerminator(text.at(begin - 1)))
        --begin;

    // End of the line holding the range's last code unit, after its terminator.
    qint64 end = count > 0 ? start + count - 1 : start;
    // The search begins at the last selected unit, not after it, so a selection that ends just
    // behind a terminator doesn't pull in the next line: in "a\nb", location 0 and length 2 stay
    // as they are.
    while (end < length && !isTerminator(text.at(end)))
        ++end;
    if (end < length) {
        if (text.at(end) == u'\r' && end + 1 < length && text.at(end + 1) == u'\n')
            end += 2;
        else
            end += 1;
    }
    // The length is 0 when the position is at the very end, behind a final terminator; apply()
    // then takes the whole text.
    return {begin, end - begin};
}

void TextDocument::apply(const Transform& transform)
{
    QString candidate;
    const TextSelection range = coveredLineRange(m_text, m_selection);
    if (m_selection.length <= 0 || m_text.isEmpty() || range.length < 1) {
        candidate = transform(m_text);
    } else {
        const QString part = m_text.mid(range.location, range.length);
        // A single final LF is held back from the transform and put on again afterwards: for
        // "b\na\n" it gets "b\na", so code that splits at line feeds sees no empty last line. A
        // part ending in CR LF is passed whole.
        const bool bareLineFeed = part.endsWith(u'\n') && !(part.size() >= 2 && part.at(part.size() - 2) == u'\r');
        const QString changed = bareLineFeed ? transform(part.chopped(1)) + u'\n' : transform(part);
        candidate = m_text.left(range.location) + changed + m_text.mid(range.location + range.length);
    }
    // Returning before pushUndo() matters, since that call would add a step and empty the redo
    // stack for nothing.
    if (TextUnicode::canonicallyEqual(candidate, m_text))
        return;
    pushUndo(m_text);
    replaceText(candidate);
    setDirty(true);
}

void TextDocument::pushUndo(const QString& snapshot)
{
    const bool trim = m_undoStack.size() >= undoLimit;
    m_undoStack.append(snapshot);
    m_undoDocuments.append(m_document);
    if (trim) {
        // The document list is cut first because both counts come from the size of m_undoStack,
        // which the next line shrinks. With 101 snapshots each list loses its oldest one.
        m_undoDocuments.remove(0, m_undoStack.size() - undoLimit);
        m_undoStack.remove(0, m_undoStack.size() - undoLimit);
    }
    // A new step starts from the current text, so the texts that Redo led to no longer follow from
    // it.
    m_redoStack.clear();
    m_redoDocuments.clear();
    trimHistory();
}

qint64 TextDocument::historyBytes() const
{
    qint64 bytes = 0;
    for (const QString& snapshot : m_undoStack)
        bytes += snapshot.size() * qint64(sizeof(QChar));
    for (const QString& snapshot : m_redoStack)
        bytes += snapshot.size() * qint64(sizeof(QChar));
    return bytes;
}

void TextDocument::trimHistory()
{
    // The far ends of the stacks go first; when one snapshot is left on each
    // side, the one Undo would restore goes, and Redo keeps the text just left.
    qint64 bytes = historyBytes();
    // The last remaining snapshot stays even if it alone exceeds the limit.
    while (bytes > undoByteLimit && m_redoStack.size() + m_undoStack.size() > 1) {
        // With 3 undo and 2 redo snapshots, and the limit still exceeded each time, undo shrinks
        // to 1, then redo to 1, then the last undo snapshot goes.
        const bool fromUndo = m_undoStack.size() > 1 || m_redoStack.isEmpty()
                              || !(m_redoStack.size() > 1 || m_undoStack.isEmpty());
        QStringList& from = fromUndo ? m_undoStack : m_redoStack;
        bytes -= from.first().size() * qint64(sizeof(QChar));
        from.removeFirst();
        (fromUndo ? m_undoDocuments : m_redoDocuments).removeFirst();
    }
    // Files of documents no snapshot leads back to any more are forgotten.
    for (auto it = m_documentFiles.begin(); it != m_documentFiles.end();) {
        const quint64 document = it.key();
        // The current document is tested separately because its number need not be in either list.
        if (document != m_document && !m_undoDocuments.contains(document) && !m_redoDocuments.contains(document))
            it = m_documentFiles.erase(it);
        else
            ++it;
    }
}

void TextDocument::clear()
{
    if (m_text.isEmpty())
        return;
    pushUndo(m_text);
    replaceText(QString());
    setDirty(true);
}

void TextDocument::undo()
{
    if (m_undoStack.isEmpty())
        return;
    const QString restored = m_undoStack.takeLast();
    m_redoStack.append(m_text);
    m_redoDocuments.append(m_document);
    m_document = m_undoDocuments.takeLast();
    // Trimming has to wait until m_document is set: the restored document's number has already
    // left the undo list, so its file could otherwise be forgotten before showDocumentFile() looks
    // it up. The restored text is off the stack and can't be trimmed.
    trimHistory();
    replaceText(restored);
    showDocumentFile();
    setDirty(true);
}

// Mirrors undo() and adds to the undo stack directly, because pushUndo() would clear the redo
// snapshots still to come.
void TextDocument::redo()
{
    if (m_redoStack.isEmpty())
        return;
    const QString restored = m_redoStack.takeLast();
    m_undoStack.append(m_text);
    m_undoDocuments.append(m_document);
    m_document = m_redoDocuments.takeLast();
    trimHistory();
    replaceText(restored);
    showDocumentFile();
    setDirty(true);
}

void TextDocument::load(const QString& text, const QString& path)
{
    // The snapshot must be filed under the old document number, so this comes before the number
    // changes.
    pushUndo(m_text);
    // Counts on from the highest number given out, not from the current one: after opening
    // documents 1 and 2 and undoing to 1, the next is 3. A save still running for document 2 can't
    // mistake the new one for its own.
    m_document = ++m_lastDocument;
    replaceText(text);
    setFilePath(path);
    setDirty(false);
}

// Static and free of member access, so it can run on the worker while the main thread goes on
// using the model.
std::expected<QString, QString> TextDocument::readTextFile(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    using Kind = os::Files::ReadFailure::Kind;
    const auto read = os::Files::readRegularFile(path, fileByteLimit);
    if (!read) {
        const os::Files::ReadFailure& failed = read.error();
        const QString reason = QString::fromLocal8Bit(std::strerror(failed.error));
        switch (failed.kind) {
        case Kind::cannotOpen:
            return std::unexpected(QStringLiteral("Couldn\u2019t open \u201c%1\u201d: %2.").arg(name, reason));
        case Kind::readFailed:
            return std::unexpected(QStringLiteral("Couldn\u2019t read \u201c%1\u201d: %2.").arg(name, reason));
        case Kind::folder:
        case Kind::notRegular:
            return std::unexpected(
                QStringLiteral("\u201c%1\u201d isn\u2019t a regular file, so it can\u2019t be opened as text.").arg(name));
        case Kind::tooLarge:
            // Sizes are in millions of bytes: a file of 7,340,000 bytes reads as 7.3 MB against a
            // limit of 5 MB.
            return std::unexpected(QStringLiteral("\u201c%1\u201d is %2 MB. Text Transform opens files up to %3 MB; "
                                                  "nothing was changed.")
                                       .arg(name)
                                       .arg(double(failed.size) / 1e6, 0, 'f', 1)
                                       .arg(fileByteLimit / 1'000'000));
        case Kind::grewTooLarge:
            return std::unexpected(QStringLiteral("\u201c%1\u201d grew past %2 MB while it was read; nothing was "
                                                  "changed.")
                                       .arg(name)
                                       .arg(fileByteLimit / 1'000'000));
        }
    }
    const QByteArray& bytes = *read;
    std::optional<QString> text = decodeUtf8(bytes);
    if (!text)
        return std::unexpected(
            QStringLiteral("\u201c%1\u201d isn\u2019t UTF-8 text, so it wasn\u2019t opened.").arg(name));
    return std::move(*text);
}

void TextDocument::openFile(const QString& path)
{
    const quint64 generation = ++m_openGeneration;
    if (!m_opening) // an open that replaces one under way keeps what that one saw
        m_changedWhileOpening = false;
    m_opening = true;
    m_openError.clear();
    m_openNotice.clear();
    Q_EMIT openingChanged();
    Q_EMIT changed();
    os::whenFinished(this, QtConcurrent::run([path] { return readTextFile(path); }),
                     [this, generation, path](const std::expected<QString, QString>& read) {
        // A read that a later openFile() replaced ends here without touching any state; m_opening
        // stays set for the newer read to clear.
        if (generation != m_openGeneration)
            return;
        // Must precede load(): replaceText() would otherwise take the loaded text for a change
        // made during opening, and every good open would show the notice.
        m_opening = false;
        if (read) {
            load(*read, path);
            // The page keeps the editor still while a file opens; a change that
            // came in anyway is not lost without a word: Undo holds it.
            if (m_changedWhileOpening)
                m_openNotice = QStringLiteral("\u201c%1\u201d replaced the text that was changed while it opened. "
                                              "Undo brings that text back.")
                                   .arg(QFileInfo(path).fileName());
        } else {
            m_openError = read.error();
        }
        m_changedWhileOpening = false;
        Q_EMIT openingChanged();
        Q_EMIT changed();
    });
}

std::expected<void, TextDocumentError> TextDocument::save()
{
    if (!m_filePath)
        return std::unexpected(TextDocumentError::noDestination);
    return write(*m_filePath);
}

std::expected<void, TextDocumentError> TextDocument::write(const QString& path)
{
    if (!writeTextFile(path, m_text))
        return std::unexpected(TextDocumentError::writeFailed);
    // The write ran on the calling thread, so the text can't have changed meanwhile and no
    // generation check is needed.
    setDirty(false);
    return {};
}

std::expected<void, QString> TextDocument::writeTextFile(const QString& path, const QString& text)
{
    return os::Files::writeAtomicallyReporting(path, text.toUtf8());
}

bool TextDocument::saveFile(const QString& path)
{
    if (m_saving)
        return false;
    m_saving = true;
    m_saveError.clear();
    m_savePath = path;
    Q_EMIT savingChanged();
    // Both numbers are captured at the start because typing, undo or another open may change them
    // before the write ends.
    const quint64 generation = m_textGeneration;
    const quint64 document = m_document;
    // The text is shared, not copied, until the editor changes it.
    os::whenFinished(this, QtConcurrent::run([path, text = m_text] { return writeTextFile(path, text); }),
                     [this, generation, document, path](const std::expected<void, QString>& written) {
        m_saving = false;
        if (written) {
            // The file names the document that was saved, also when an undo
            // has meanwhile gone back to another one.
            if (document == m_document)
                setFilePath(path);
            else if (m_undoDocuments.contains(document) || m_redoDocuments.contains(document))
                m_documentFiles.insert(document, path);
            // If the save began at generation 7 and an edit made it 8, the file holds an older
            // text, so the edited mark is left as it is although the path is still recorded.
            if (generation == m_textGeneration)
                setDirty(false);
        } else {
            m_saveError = written.error();
        }
        Q_EMIT savingChanged();
        Q_EMIT changed();
    });
    return true;
}

QString TextDocument::displayName() const
{
    if (!m_filePath)
        return QStringLiteral("Untitled.txt");
    return QFileInfo(*m_filePath).fileName();
}

std::optional<QString> TextDocument::decodeUtf8(const QByteArray& bytes)
{
    return os::Files::decodeUtf8(bytes, true);
}
