#pragma once
#include "Speech/CaptionOverlay.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QScreen;
class SubtitleOverlayContent;
class SubtitleOverlayModel;

// The floating caption panel: frameless, translucent, above every window, on
// every workspace, never taking focus. Locked, clicks pass through it; unlocked
// it can be dragged anywhere, and wherever it is left its frame is remembered.
class SubtitleOverlayController : public QObject, public CaptionOverlay {
    Q_OBJECT
public:
    // The remembered frame, "{{x, y}, {width, height}}" in screen coordinates
    // with the origin at the top left of the virtual desktop.
    static inline const QString frameKey = QStringLiteral("subtitles.overlayFrame");

    explicit SubtitleOverlayController(QObject* parent = nullptr);
    // Draws `content`, which the caller keeps alive for the controller's life.
    SubtitleOverlayController(SubtitleOverlayModel* content, QObject* parent);
    ~SubtitleOverlayController() override;

    SubtitleOverlayModel* content() const override { return m_content; }
    // The panel window; nothing until first shown.
    SubtitleOverlayContent* panel() const { return m_panel.get(); }

    // Makes the panel when there is none, then brings it to the front without activating it.
    void show() override;
    void hide() override;
    bool isVisible() const override;
    void setClickThrough(bool on) override;
    // Puts the panel at the default frame of the screen under the pointer and
    // remembers it (showing it first when needed).
    void moveToDefaultFrame();
    // Stores the panel's frame in the background; saveFailed tells of a failed write.
    void saveFrame();

    static std::optional<QRect> savedFrame();
    static bool isOnScreen(const QRect& frame);
    static QScreen* screenUnderPointer();
    static QRect defaultFrame();
    static QRect defaultFrame(const QRect& visible);
    static QString frameString(const QRect& frame);
    static std::optional<QRect> parseFrame(const QString& text);

Q_SIGNALS:
    // The frame could not be remembered (a sentence for the user).
    void saveFailed(const QString& message);

private:
    void makePanel();

    SubtitleOverlayModel* m_content;
    std::unique_ptr<SubtitleOverlayContent> m_panel;
};
