#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

// A range of a text in UTF-16 code units, as the editor reports it.
struct TextSelection {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const TextSelection&) const = default;
};

enum class TextDocumentError { notUTF8, noDestination, writeFailed };

// The Text Utilities model: the text exactly as loaded (line endings and all),
// the file it came from, whether an operation changed it since it was loaded
// or saved, the editor's selection and an undo history of whole-text
// snapshots (typing has the editor's own undo). Main thread only.
class TextDocument : public QObject {
    Q_OBJECT
public:
    using Transform = std::function<QString(const QString&)>;
    static constexpr qsizetype undoLimit = 100;
    // The snapshots of both stacks together hold at most this many bytes of
    // text (UTF-16); the oldest go first, the newest always stays.
    static constexpr qint64 undoByteLimit = 100'000'000;
    // The largest file that is opened: the editor lays out every line of it.
    static constexpr qint64 fileByteLimit = 5'000'000;

    explicit TextDocument(QObject* parent = nullptr);

    const QString& text() const { return m_text; }
    // The editor's binding: typing lands here without a snapshot and without
    // making the document dirty.
    void setText(const QString& text);
    const std::optional<QString>& filePath() const { return m_filePath; }
    void setFilePath(const QString& path);
    bool isDirty() const { return m_isDirty; }
    TextSelection selection() const { return m_selection; }
    void setSelection(TextSelection selection);
    const QStringList& undoStack() const { return m_undoStack; }
    const QStringList& redoStack() const { return m_redoStack; }

    // The transform on the whole lines the selection covers, or on the whole
    // text without a selection, as one undoable step.
    void apply(const Transform& transform);
    void clear();
    void undo();
    void redo();
    // Takes over a text read from `path`; Undo brings back what was there,
    // with the file it belonged to (none for an untitled text).
    void load(const QString& text, const QString& path);
    // Reads and decodes `path` on a worker thread, then loads it. Only
    // regular files up to `fileByteLimit` are read; why another one was not
    // is in openError(). A later open replaces one under way.
    void openFile(const QString& path);
    bool isOpening() const { return m_opening; }
    // Why the last open failed, in a sentence; empty after a good one.
    const QString& openError() const { return m_openError; }
    // What a good open replaced that the user may miss (text changed while
    // the file was being read), in a sentence; empty otherwise.
    const QString& openNotice() const { return m_openNotice; }
    // What the worker makes of a file: its text, or the sentence saying why not.
    static std::expected<QString, QString> readTextFile(const QString& path);
    // Bytes of text the two stacks hold.
    qint64 historyBytes() const;
    // Writes to filePath(); noDestination without one.
    std::expected<void, TextDocumentError> save();
    // Writes the text's UTF-8 bytes (no byte-order mark, line endings as they
    // are) through a temporary file and a rename; leaves filePath() alone.
    std::expected<void, TextDocumentError> write(const QString& path);
    // What the worker does for saveFile(): the UTF-8 bytes through
    // os::Files' atomic write, or the drive's sentence saying why not.
    static std::expected<void, QString> writeTextFile(const QString& path, const QString& text);
    // Writes the text as it is now to `path` on a worker thread, so a slow
    // or full drive never holds the window. A good write makes `path` the
    // file path and clears the edited mark, unless the text changed
    // meanwhile. One save at a time: false when one is under way.
    bool saveFile(const QString& path);
    bool isSaving() const { return m_saving; }
    // Why the last save failed, in a sentence; empty after a good one.
    const QString& saveError() const { return m_saveError; }
    // The path the last save went to.
    const QString& savePath() const { return m_savePath; }

    // The file's name, or "Untitled.txt".
    QString displayName() const;

    // The range of whole lines `selection` touches (line terminators LF, CR,
    // CR LF, U+0085, U+2028 and U+2029 end a line).
    static TextSelection coveredLineRange(const QString& text, TextSelection selection);
    // Strict UTF-8; none for bytes that are not valid UTF-8. A leading
    // byte-order mark is kept as a character so a save writes it back.
    static std::optional<QString> decodeUtf8(const QByteArray& bytes);

    void pushUndo(const QString& snapshot);

Q_SIGNALS:
    void textChanged();
    void filePathChanged();
    void dirtyChanged();
    void selectionChanged();
    void openingChanged(); // isOpening, openError or openNotice
    void savingChanged();  // isSaving or saveError
    // Any of the above.
    void changed();

private:
    void replaceText(const QString& text);
    void setDirty(bool dirty);
    void trimHistory();
    // Shows the current document's file as the file path.
    void showDocumentFile();

    QString m_text;
    std::optional<QString> m_filePath;
    bool m_isDirty = false;
    QStringList m_undoStack;
    QStringList m_redoStack;
    // Every open starts a new document; a snapshot remembers the document it
    // was taken in, and each document its file (Save As names it). An undo
    // that crosses an open brings back the earlier file with its text, so
    // Save never writes one file's text over another.
    quint64 m_document = 0;
    quint64 m_lastDocument = 0;
    QList<quint64> m_undoDocuments;
    QList<quint64> m_redoDocuments;
    QHash<quint64, std::optional<QString>> m_documentFiles;
    TextSelection m_selection;
    bool m_opening = false;
    quint64 m_openGeneration = 0;
    QString m_openError;
    QString m_openNotice;
    bool m_changedWhileOpening = false;
    // Counts every change of the text: a save knows whether it wrote the latest.
    quint64 m_textGeneration = 0;
    bool m_saving = false;
    QString m_saveError;
    QString m_savePath;
};
