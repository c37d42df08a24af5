#pragma once
#include <QWidget>

#include <functional>

// A rounded plate drawn behind its children: banners, result and note boxes,
// badges, panels. A fill and, when given, a 1 px outline just inside the
// edge. Both colours are asked for at each paint, so they follow the
// appearance. A negative radius makes a capsule.
class QORPlate : public QWidget {
    Q_OBJECT
public:
    using Color = std::function<QColor()>;
    explicit QORPlate(Color fill, Color outline = {}, double radius = 8, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Color m_fill;
    Color m_outline;
    double m_radius;
};
