#pragma once
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORPageMetrics.h"

class QHBoxLayout;
class QScrollArea;
class QAbstractScrollArea;
class QScrollBar;
class QVBoxLayout;
class QString;

// A page that does not scroll as a whole: the content inset by 16 px on the
// backdrop, never smaller than the given size (padding included).
class QORPage : public QORBackdrop {
    Q_OBJECT
public:
    QORPage(QWidget* content, int minWidth, int minHeight, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

    // Makes the page the whole of `host`: a margin-less layout holding it.
    static QORPage* fill(QWidget* host, QWidget* content, int minWidth, int minHeight);

private:
    QWidget* m_content;
};

// A page that scrolls vertically: the content inset by 16 px, at most
// `maxWidth` wide (padding included) and kept at the left of a wide window.
class QORScrollingPage : public QORBackdrop {
    Q_OBJECT
public:
    QORScrollingPage(QWidget* content, int maxWidth, QWidget* parent = nullptr);
    // Makes the page the whole of `host`: a margin-less layout holding it.
    static QORScrollingPage* fill(QWidget* host, QWidget* content, int maxWidth);
    QWidget* content() const { return m_content; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Past maxWidth the spare room goes to both sides of the column instead
    // of all to its right.
    void centreColumn();

protected:
    // A column with another inset.
    QORScrollingPage(QWidget* content, int maxWidth, int inset, QWidget* parent);

private:
    void styleScrollBar();

    QWidget* m_content;
    QScrollArea* m_scroll;
    QHBoxLayout* m_row = nullptr;
};

// Page layout of the small generator tools: a column of at most 900 px plus
// the same 16 px inset as every other page (so headers line up), scrolling,
// tinted with the "QORAccent" asset colour.
class QORUtilityPage : public QORScrollingPage {
    Q_OBJECT
public:
    explicit QORUtilityPage(QWidget* content, QWidget* parent = nullptr);

private:
    void applyTint();
};

// Fills `host` with a scrolling page (readable width unless told) whose
// column starts with a page header; returns the column, for the page's
// cards, `spacing` apart.
QVBoxLayout* qorHeaderedScrollingPage(QWidget* host, const QString& title, const QString& subtitle,
                                      const QString& symbol, int maxWidth = int(QORPageMetrics::readableWidth),
                                      int spacing = int(QORPageMetrics::sectionSpacing));

// The kit's slim scroll bar (either way), without arrow buttons, for lists,
// editors and canvases that scroll on their own. Its colours are read as it
// paints.
void qorStyleScrollBar(QScrollBar* bar);
// Both bars of a scrolling view.
void qorStyleScrollBars(QAbstractScrollArea* area);
