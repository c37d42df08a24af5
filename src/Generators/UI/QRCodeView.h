#pragma once
#include "App/PageCommands.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QORButton;
class QORLabel;
class QRDecodedLabel;
class QRCodeState;

// The QR Code page: a live code of the typed payload with Save PNG… and Copy
// image, and a reader for dropped images with Copy and, for web links, Open.
class QRCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QRCodeView(QRCodeState& state, PageCommands& commands = PageCommands::shared(),
                        QWidget* parent = nullptr);
    ~QRCodeView() override;

    // Where Save PNG… writes; tests answer instead of the save panel.
    using SavePanel = std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)>;
    void setSavePanel(SavePanel panel) { m_savePanel = std::move(panel); }
    // Which image Choose… and File › Open read; tests answer instead of the open panel.
    using OpenPanel = std::function<std::optional<QString>(QWidget* parent)>;
    void setOpenPanel(OpenPanel panel) { m_openPanel = std::move(panel); }
    // Opens a link; tests record it instead.
    void setLinkOpener(std::function<void(const QUrl&)> opener) { m_openLink = std::move(opener); }

    void savePNG();
    void copyImage();
    void copyDecoded();
    void openDecoded();
    void handleDrop(const QList<QUrl>& urls);
    // Asks for one image and reads it, as a drop of that file would.
    void chooseImage();
    QString previewText() const;
    // True while dropped images are being read.
    bool isReading() const { return m_reading; }

private:
    void refresh();
    void flash(bool& flag);

    QRCodeState& m_state;
    QLineEdit* m_field;
    QWidget* m_preview;
    QORButton* m_save;
    QORButton* m_copyImage;
    QORLabel* m_saveMessage;
    QWidget* m_decodedBox;
    QRDecodedLabel* m_decoded;
    QORButton* m_copyDecoded;
    QORButton* m_open;
    QORLabel* m_decodeError;
    void readNext();
    QList<QString> m_toRead;
    bool m_reading = false;
    bool m_didCopyImage = false;
    bool m_didCopyDecoded = false;
    SavePanel m_savePanel;
    OpenPanel m_openPanel;
    PageCommandsModifier m_commands;
    std::function<void(const QUrl&)> m_openLink;
};
