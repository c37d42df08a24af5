#pragma once
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class QORLabel;
class QPainter;

// The card look of every grouped block of controls: a label in the headline
// style above the content, 12 px inset, a rounded surface with a top sheen,
// a hairline outline and a soft drop shadow.
class QORCard : public QWidget {
    Q_OBJECT
public:
    explicit QORCard(const QString& title = {}, const QString& symbolName = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title, const QString& symbolName = {});
    // The column under the label; add the card's content here (10 px spacing).
    QVBoxLayout* body() const { return m_layout; }
    // A row of a card's actions: `actions` from the leading end, a flexible
    // space, then `trailing` (a status line, a button); 10 px apart,
    // `topPadding` above. The caller adds it where the content needs it
    // (at the foot of the card, under a list that may hide).
    static QHBoxLayout* actionRow(const QList<QWidget*>& actions, const QList<QWidget*>& trailing = {},
                                  int topPadding = 0);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();
    void refreshShadowArea();

    QVBoxLayout* m_layout;
    QWidget* m_header;
    QORLabel* m_title;
    QWidget* m_symbol;
    QWidget* m_watched = nullptr;
    QRect m_lastShadowArea;
};

namespace QORCardStyle {
inline constexpr double radius = 12;
inline constexpr double padding = 12;
inline constexpr double spacing = 10;
// How far the shadow reaches beyond the card (blur plus offset).
QMargins shadowMargins();
void paintSurface(QPainter& painter, const QRectF& rect);
void paintShadow(QPainter& painter, const QRectF& cardRect);
// The kit container (a backdrop) that paints the card's shadow, if any.
QWidget* shadowPainter(const QWidget* card);
// Paints the shadows of the visible cards inside `container` that it is the
// shadow painter of. Backdrops call this after painting themselves.
void paintDescendantShadows(QPainter& painter, QWidget* container);
} // namespace QORCardStyle
