#pragma once
#include "SharedUI/QORDynamicColor.h"

#include <QWidget>

// The backdrop painted behind every page and window: a diagonal gradient with
// a glow near the top-right (signature colour) and one near the bottom-left
// (accent). Put page content inside it; cards placed directly on it get their
// shadows from here.
class QORBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit QORBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Gives a window the kit's background colour as its own (what shows before
// the first paint and around the content), following the appearance.
struct QORWindowChromeSetter {
    QORDynamicColor dynamicColor;
    // Nothing happens for a widget without a window.
    void apply(QWidget* view) const;
};

// The main window's content root: the backdrop filling the window, and the
// window's own background set to the kit background colour.
class QORWindowBackground : public QORBackdrop {
    Q_OBJECT
public:
    explicit QORWindowBackground(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};
