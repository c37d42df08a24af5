#pragma once
#include <QImage>
#include <QObject>

#include <optional>

// The QR tool's model: the payload to encode, the text read from the last
// dropped image and the outcome of the last save. Main thread only.
class QRCodeState : public QObject {
    Q_OBJECT
public:
    explicit QRCodeState(QObject* parent = nullptr);

    // Longest payload in UTF-8 bytes a code at level H holds (version 40).
    static constexpr int maximumPayloadBytes = 1273;
    static inline const QString initialPayload = QStringLiteral("https://example.com");

    QString payload() const { return m_payload; }
    void setPayload(const QString& payload);
    std::optional<QString> decoded() const { return m_decoded; }
    std::optional<QString> decodeError() const { return m_decodeError; }
    std::optional<QString> saveMessage() const { return m_saveMessage; }
    bool saveFailed() const { return m_saveFailed; }
    void setSaveResult(const QString& message, bool failed);

    // True when the payload is too long for any code at level H.
    static bool isTooLong(const QString& text);
    // A sentence for the user when the module that makes and reads codes
    // cannot be opened; nothing when codes work.
    static std::optional<QString> unavailableReason();

    // The code of the text's UTF-8 bytes at error-correction level H, scaled
    // to side × side; none for an empty or over-long text.
    static std::optional<QImage> makeImage(const QString& text, int side);
    // What reading one image file gave: the first code's text, or a sentence.
    struct ReadResult {
        std::optional<QString> decoded;
        std::optional<QString> error;
    };
    // Loads and scans the file; safe on any thread.
    static ReadResult decodeFile(const QString& path);
    void applyRead(const ReadResult& result);
    // Reads the first code in an image file into `decoded`, or sets `decodeError`.
    void readCode(const QString& path) { applyRead(decodeFile(path)); }
    // The texts of the codes in an image, in the reader's order.
    static QStringList decodeAll(const QImage& image);

    // Open is offered only for http or https links with a host.
    static bool isWebLink(const QString& text);

    // Whether the payload makes a code (cheap: no picture is drawn).
    bool canRender() const;
    // Draws the 1024-pixel code, encodes it as PNG and writes it, all on a
    // worker; sets the save message either way once the write is done.
    void savePNG(const QString& path);
    bool isSaving() const { return m_saving; }
    // The PNG bytes of the 1024-pixel code; none when it cannot be made.
    // Draws and encodes: not for the GUI thread.
    static std::optional<QByteArray> pngData(const QString& payload);

Q_SIGNALS:
    void changed();

private:
    QString m_payload;
    std::optional<QString> m_decoded;
    std::optional<QString> m_decodeError;
    std::optional<QString> m_saveMessage;
    bool m_saveFailed = false;
    bool m_saving = false;
    quint64 m_saveGeneration = 0;
};
