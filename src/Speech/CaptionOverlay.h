#pragma once

class SubtitleOverlayModel;

// What the live session needs of the floating caption window. The window
// itself belongs to the widget layer, which hands the session one of these.
class CaptionOverlay {
public:
    virtual ~CaptionOverlay() = default;
    // Makes the window when there is none and brings it to the front without taking focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    // The window exists and is shown.
    virtual bool isVisible() const = 0;
    virtual void setClickThrough(bool on) = 0;
    virtual SubtitleOverlayModel* content() const = 0;
};
