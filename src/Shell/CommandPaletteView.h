#pragma once
#include "App/PaletteEntry.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QORLabel;
class WorkspaceRouter;

// "Find a Tool…": a card over the main window that finds a page from the
// words the user types. Arrow keys move the highlight, Return or a click
// opens the entry through the router, Escape or a click beside the card
// closes it. Lives only while the router's palette flag is on.
class CommandPaletteView : public QWidget {
    Q_OBJECT
public:
    CommandPaletteView(WorkspaceRouter& router, int visibleLimit, QWidget* parent = nullptr);

    QList<PaletteEntry> visibleEntries() const;
    int selectedIndex() const { return m_selectedIndex; }
    QString query() const;
    QLineEdit* field() const { return m_field; }
    QString footerText() const;
    QWidget* footerLabel() const;
    // The "Nothing matches …" line while it is shown, else empty.
    QString emptyText() const;

    void move(int step);
    void openSelected();
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void open(const PaletteEntry& entry);
    int matchCount() const;

    WorkspaceRouter& m_router;
    int m_visibleLimit;
    int m_selectedIndex = 0;
    QWidget* m_card;
    QLineEdit* m_field;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowLayout;
    QORLabel* m_empty;
    QORLabel* m_hint;
    QORLabel* m_footerRight;
};
