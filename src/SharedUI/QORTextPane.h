#pragma once
#include <QMargins>
#include <QScrollArea>

class QVBoxLayout;

// The scrolling text column of the information windows (Help, Legal): no
// frame, a vertical scroll bar always shown and never a horizontal one, and
// the backdrop showing through. Add the content to column().
class QORTextPane : public QScrollArea {
    Q_OBJECT
public:
    explicit QORTextPane(const QMargins& margins, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return m_column; }

private:
    QVBoxLayout* m_column;
};
