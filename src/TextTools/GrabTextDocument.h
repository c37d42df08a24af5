#pragma once
#include "OS/RawEnum.h"
#include "TextTools/TextRecognizer.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;
enum class ImageFileError;

namespace os {
class UserDefaults;
}

enum class GrabTextLayout { positioned, plain };

template <>
struct os::RawEnum<GrabTextLayout> {
    static constexpr std::pair<GrabTextLayout, std::string_view> table[] = {{GrabTextLayout::positioned, "positioned"},
                                                                            {GrabTextLayout::plain, "plain"}};
};

// The Grab Text model: the image being read, the fragments of the last
// recognition and the editable text built from them in the chosen layout,
// and why the last input was refused. Recognition and image decoding run on
// worker threads; a newer load or a clear makes a late result count for
// nothing. One per window, kept in the state store; main thread only.
class GrabTextDocument : public QObject {
    Q_OBJECT
public:
    // Runs on a worker thread; should stop early once `cancelled` is set.
    using Recognizer = std::function<TextRecognizer::Result(const QImage& image, const std::atomic_bool& cancelled)>;

    struct Outcome {
        enum class Case { failed, noClipboardImage, noTextFound, notAnImageFile, unreadableImage };
        Case kind = Case::failed;
        QString detail; // the failure's description, for failed

        QString message() const;
        bool operator==(const Outcome&) const = default;
    };

    static constexpr const char* layoutKey = "grabText.layout";
    static const QStringList& supportedExtensions();
    // The standard recogniser.
    static Recognizer standardRecognizer();

    GrabTextDocument(Recognizer recognizer, os::UserDefaults& defaults, QObject* parent = nullptr);
    ~GrabTextDocument() override;

    const QImage& image() const { return m_image; }
    const std::optional<QString>& sourceName() const { return m_sourceName; }
    const QList<RecognizedLine>& lines() const { return m_lines; }
    const QString& recognizedText() const { return m_recognizedText; }
    void setRecognizedText(const QString& text);
    bool isRecognizing() const { return m_isRecognizing; }
    bool isLoading() const { return m_isRecognizing || m_pendingDecodes > 0; }
    const std::optional<Outcome>& outcome() const { return m_outcome; }
    GrabTextLayout layout() const { return m_layout; }
    // Persists the choice and rebuilds the text (edits are lost); the same
    // layout again changes nothing.
    void setLayout(GrabTextLayout layout);

    void load(const QImage& image, const std::optional<QString>& sourceName);
    // Refuses files whose extension is not an image's; decodes the rest off
    // the main thread.
    void loadFile(const QString& path);
    void loadData(const QByteArray& data, const QString& name);
    // The clipboard's first file, else its image; "noClipboardImage" otherwise.
    void pasteClipboardImage(const QMimeData* clipboard);
    // A drop or paste: the first file, else the first image data (PNG, TIFF,
    // JPEG, then any image type). True when an item was taken.
    bool acceptDrop(const QMimeData* data, const QString& name);
    void clear();
    void renderText();

    QString summaryLine() const;
    qsizetype longestLineLength() const;

    // Decodes image bytes (no orientation applied) with the image tools'
    // decoder, which also says when a file was cut short. Safe on any thread.
    static std::expected<QImage, ImageFileError> decodeImage(const QByteArray& bytes);
    static std::expected<QImage, ImageFileError> decodeImageFile(const QString& path);

Q_SIGNALS:
    void changed();
    void recognitionFinished();

private:
    void setOutcome(std::optional<Outcome> outcome);
    void cancelRecognition();
    void decodeThen(std::function<std::expected<QImage, ImageFileError>()> decode, std::optional<QString> name);

    Recognizer m_recognizer;
    os::UserDefaults& m_defaults;
    QImage m_image;
    std::optional<QString> m_sourceName;
    QList<RecognizedLine> m_lines;
    QString m_recognizedText;
    bool m_isRecognizing = false;
    std::optional<Outcome> m_outcome;
    GrabTextLayout m_layout = GrabTextLayout::positioned;

    // Every image load or clear starts a new generation; results of an older
    // one are dropped.
    quint64 m_generation = 0;
    // The same for decodes of files and data still on their way.
    quint64 m_decodeGeneration = 0;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    int m_pendingDecodes = 0;
};
