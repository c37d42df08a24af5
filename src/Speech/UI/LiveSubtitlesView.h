#pragma once
#include <QWidget>

// The Live page. Capturing this computer's sound is not available yet, so
// the page says so and points to the From File page, which works.
class LiveSubtitlesView : public QWidget {
    Q_OBJECT
public:
    explicit LiveSubtitlesView(QWidget* parent = nullptr);

    // The sentence shown while live capture is unavailable.
    static QString unavailableText();
};
