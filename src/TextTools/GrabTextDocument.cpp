/*
 * Turns an image from a file, raw bytes, the clipboard or a drop into editable text. Files and
 * bytes pass through decodeThen() on a worker and then reach load(); ready images go to load()
 * directly, which starts recognition on a worker. Results come back through os::whenFinished(),
 * which updates the state and emits changed(). Two counters guard those returns, one for decodes
 * and one for recognitions: a result whose number is no longer current is dropped.
 */
#include "TextTools/GrabTextDocument.h"

#include "ImageTools/LoadedImage.h"
#include "OS/FutureCall.h"
#include "OS/UserDefaults.h"
#include "TextTools/TextUnicode.h"

#include <QFileInfo>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

// Only a failed outcome uses detail; the other cases have fixed sentences. The switch has no
// default, so a compiler can warn when a new case lacks one.
QString GrabTextDocument::Outcome::message() const
{
    switch (kind) {
    case Case::failed:
        return detail;
    case Case::noClipboardImage:
        return QStringLiteral("No image on the clipboard. Copy a screenshot or an image file, then try again.");
    case Case::noTextFound:
        return QStringLiteral("No text found in that image.");
    case Case::notAnImageFile:
        return QStringLiteral("That doesn't look like an image file.");
    case Case::unreadableImage:
        return TextRecognizer::RecognitionError::unreadableImage().message();
    }
    return {};
}

const QStringList& GrabTextDocument::supportedExtensions()
{
    // Built on first use. The entries are lower case and have no dot, so a suffix must be lowered
    // before it is looked up, as loadFile() does.
    static const QStringList list = {QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                     QStringLiteral("heic"), QStringLiteral("tiff"), QStringLiteral("tif"),
                                     QStringLiteral("webp"), QStringLiteral("gif"),  QStringLiteral("bmp")};
    return list;
}

GrabTextDocument::Recognizer GrabTextDocument::standardRecognizer()
{
    // The recogniser gets the flag's address, so the flag has to outlive the call; the worker's
    // shared pointer in load() sees to that.
    return [](const QImage& image, const std::atomic_bool& cancelled) {
        return TextRecognizer::recognizeLines(image, &cancelled);
    };
}

GrabTextDocument::GrabTextDocument(Recognizer recognizer, os::UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_recognizer(std::move(recognizer)), m_defaults(defaults)
{
    // A missing setting and a stored name that matches no layout both end as positioned.
    const std::optional<QString> stored = m_defaults.string(QString::fromLatin1(layoutKey));
    m_layout = stored ? os::fromRawValue<GrabTextLayout>(*stored).value_or(GrabTextLayout::positioned)
                      : GrabTextLayout::positioned;
}

// Asks a running recognition to stop but doesn't wait for it. The worker can finish without this
// object, as it holds its own copies of the recogniser, image and flag.
GrabTextDocument::~GrabTextDocument()
{
    cancelRecognition();
}

// The leading :: in the body is needed: without it the name would find this very function, which
// would call itself without end.
std::expected<QImage, ImageFileError> GrabTextDocument::decodeImage(const QByteArray& bytes)
{
    // The image tools' decoder: HEIC too, and a file cut short is refused
    // rather than read with its missing rows painted in.
    return ::decodeImage(bytes);
}

std::expected<QImage, ImageFileError> GrabTextDocument::decodeImageFile(const QString& path)
{
    return readImageFile(path);
}

// Changes the text only, not m_lines, so a later renderText() discards the edit. Equal text
// returns early, which stops an editor that writes back on changed() from looping.
void GrabTextDocument::setRecognizedText(const QString& text)
{
    if (text == m_recognizedText)
        return;
    m_recognizedText = text;
    Q_EMIT changed();
}

// Leaves the image, the text and any running recognition alone, so a refused input doesn't wipe
// out what is already there.
void GrabTextDocument::setOutcome(std::optional<Outcome> outcome)
{
    m_outcome = std::move(outcome);
    Q_EMIT changed();
}

void GrabTextDocument::setLayout(GrabTextLayout layout)
{
    if (layout == m_layout)
        return;
    m_layout = layout;
    // The choice is remembered in the background; one that can't be saved
    // only means the next start shows the usual layout.
    m_defaults.setSoon(QString::fromLatin1(layoutKey), os::rawValue(layout), this, [](bool written) {
        if (!written)
            qWarning("Couldn't remember the text layout: the settings file can't be written.");
    });
    renderText();
}

// Works from the stored fragments, so a change of layout needs no new recognition.
void GrabTextDocument::renderText()
{
    m_recognizedText = m_layout == GrabTextLayout::plain ? TextRecognizer::plainText(m_lines)
                                                         : TextRecognizer::positionedText(m_lines);
    Q_EMIT changed();
}

// Only raises the flag and lets go of it; the worker keeps its own share. The generation and
// m_isRecognizing are left to load() and clear().
void GrabTextDocument::cancelRecognition()
{
    if (m_cancelled)
        m_cancelled->store(true);
    m_cancelled.reset();
}

void GrabTextDocument::load(const QImage& image, const std::optional<QString>& sourceName)
{
    cancelRecognition();
    const quint64 generation = ++m_generation;
    // Also outdates decodes still under way. If a file started as number 4 and an image is pasted
    // meanwhile, the counter moves to 5 and the file's result is dropped.
    ++m_decodeGeneration;
    m_image = image;
    m_sourceName = sourceName;
    m_lines.clear();
    m_recognizedText.clear();
    m_outcome.reset();
    m_isRecognizing = true;
    Q_EMIT changed();

    // Each run has a flag of its own, so cancelling an old run can't stop the new one.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_cancelled = cancelled;
    // Copied so that the worker never reaches into this object, which may be gone before the
    // worker ends.
    Recognizer recognizer = m_recognizer;
    os::whenFinished(this, QtConcurrent::run([recognizer, image, cancelled]() -> TextRecognizer::Result {
        // Calling an empty std::function would throw; this makes it an ordinary failure that shows
        // up in the outcome.
        if (!recognizer)
            return std::unexpected(TextRecognizer::RecognitionError::failed(QStringLiteral("no recogniser.")));
        return recognizer(image, *cancelled);
    }), [this, generation](const TextRecognizer::Result& result) {
        if (generation != m_generation)
            return; // a newer load or a clear owns the state now
        m_cancelled.reset();
        if (!result) {
            m_outcome = Outcome{Outcome::Case::failed, result.error().message()};
        } else {
            m_lines = *result;
            // Uses the layout as it is now, so a change made during recognition counts.
            m_recognizedText = m_layout == GrabTextLayout::plain ? TextRecognizer::plainText(m_lines)
                                                                 : TextRecognizer::positionedText(m_lines);
            if (m_lines.isEmpty())
                m_outcome = Outcome{Outcome::Case::noTextFound, {}};
        }
        // Cleared before the signals, so listeners already see the finished state.
        m_isRecognizing = false;
        Q_EMIT changed();
        Q_EMIT recognitionFinished();
    });
}

void GrabTextDocument::decodeThen(std::function<std::expected<QImage, ImageFileError>()> decode,
                                  std::optional<QString> name)
{
    // Loads of files and data decode on a worker; a newer load or a clear
    // that lands meanwhile wins over this one. A read already running goes
    // on until the decoded image replaces it: a refused file must not leave
    // it without an owner.
    const quint64 generation = ++m_decodeGeneration;
    // A count, not a flag, because decodes can overlap: after two quick loads it is 2, and
    // isLoading() stays true until both are back.
    ++m_pendingDecodes;
    Q_EMIT changed();
    using Decoded = std::expected<QImage, ImageFileError>;
    os::whenFinished(this, QtConcurrent::run(std::move(decode)), [this, generation, name](const Decoded& image) {
        // Counted down before the generation check, so that an outdated decode is counted out too.
        // changed() is then still due, as isLoading() may have altered.
        --m_pendingDecodes;
        if (generation != m_decodeGeneration) {
            Q_EMIT changed();
            return;
        }
        // An error for which there is no such sentence falls through to the general unreadable
        // outcome below.
        const auto broken =
            image ? std::nullopt : brokenImageSentence(image.error(), QStringLiteral("That image file"));
        if (broken) {
            // "PNG, JPEG … work" would mislead for a JPEG that is only cut short or damaged.
            setOutcome(Outcome{Outcome::Case::failed, *broken + QLatin1Char('.')});
            // Emitted although no recognition ran, so a listener waiting for the end also hears of
            // a failed decode.
            Q_EMIT recognitionFinished();
            return;
        }
        if (!image || image->isNull()) {
            setOutcome(Outcome{Outcome::Case::unreadableImage, {}});
            Q_EMIT recognitionFinished();
            return;
        }
        load(*image, name);
    });
}

void GrabTextDocument::loadFile(const QString& path)
{
    const QFileInfo info(path);
    // "Photo.JPG" passes as "jpg", while a folder named "x.png" is refused by isDir(). A refusal
    // returns before decodeThen(), so a decode already running stays current.
    if (!supportedExtensions().contains(info.suffix().toLower()) || info.isDir()) {
        setOutcome(Outcome{Outcome::Case::notAnImageFile, {}});
        return;
    }
    decodeThen([path] { return decodeImageFile(path); }, info.fileName());
}

void GrabTextDocument::loadData(const QByteArray& data, const QString& name)
{
    decodeThen([data] { return decodeImage(data); }, name);
}

// The first local file decides, even if loadFile() then refuses it; the image data isn't tried
// after that. A null clipboard or a null image ends in the last line's outcome.
void GrabTextDocument::pasteClipboardImage(const QMimeData* clipboard)
{
    if (clipboard) {
        for (const QUrl& url : clipboard->urls()) {
            if (url.isLocalFile()) {
                loadFile(url.toLocalFile());
                return;
            }
        }
        if (clipboard->hasImage()) {
            const QImage image = qvariant_cast<QImage>(clipboard->imageData());
            if (!image.isNull()) {
                load(image, QStringLiteral("Clipboard image"));
                return;
            }
        }
    }
    setOutcome(Outcome{Outcome::Case::noClipboardImage, {}});
}

bool GrabTextDocument::acceptDrop(const QMimeData* data, const QString& name)
{
    if (!data)
        return false;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            loadFile(url.toLocalFile());
            // True means the item was taken, not that it could be read; a refusal appears later in
            // the outcome.
            return true;
        }
    }
    // Encoded bytes are preferred to a ready image, since loadData() decodes them on a worker.
    const QStringList formats = data->formats();
    for (const QString& type : {QStringLiteral("image/png"), QStringLiteral("image/tiff"), QStringLiteral("image/jpeg")}) {
        if (formats.contains(type)) {
            loadData(data->data(type), name);
            return true;
        }
    }
    for (const QString& type : formats) {
        if (type.startsWith(QStringLiteral("image/"))) {
            loadData(data->data(type), name);
            return true;
        }
    }
    // The last resort, for sources that offer an image without encoded image/ data. Returning
    // false leaves the document as it was, without an outcome.
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) {
            load(image, name);
            return true;
        }
    }
    return false;
}

// Both counters move on, so neither a late decode nor a late recognition can refill the document.
// m_pendingDecodes is left alone, because each decode counts itself out when it returns.
void GrabTextDocument::clear()
{
    cancelRecognition();
    ++m_generation;
    ++m_decodeGeneration;
    m_image = QImage();
    m_sourceName.reset();
    m_lines.clear();
    m_recognizedText.clear();
    m_outcome.reset();
    m_isRecognizing = false;
    Q_EMIT changed();
}

// Counts graphemes, so a letter with combining marks is one char, and line breaks count too. "ab
// cd" followed by a line break gives 6 chars, 2 words and 2 lines; empty text gives 0 chars, 0
// words and 1 line.
QString GrabTextDocument::summaryLine() const
{
    const QList<QStringView> chars = TextUnicode::graphemes(m_recognizedText);
    qsizetype words = 0;
    bool inWord = false;
    for (QStringView c : chars) {
        const bool space = TextUnicode::isWhitespace(c);
        // A word is counted at its first character, so runs of spaces add nothing.
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    const qsizetype lines = m_recognizedText.count(u'\n') + 1;
    const auto counted = [](qsizetype n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    return counted(chars.size(), "char", "chars") + QStringLiteral(" \u00b7 ") + counted(words, "word", "words") +
           QStringLiteral(" \u00b7 ") + counted(lines, "line", "lines");
}

// Measured in graphemes, without the line breaks: "abc" above "de" gives 3, and empty text gives
// 0.
qsizetype GrabTextDocument::longestLineLength() const
{
    qsizetype longest = 0;
    for (QStringView line : QStringView(m_recognizedText).split(u'\n'))
        longest = std::max(longest, TextUnicode::graphemeCount(line));
    return longest;
}
