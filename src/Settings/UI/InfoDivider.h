#pragma once
#include <QWidget>

// A one-pixel rule in the kit's border colour at the given opacity; follows
// the appearance.
class InfoDivider : public QWidget {
public:
    explicit InfoDivider(double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_opacity;
};
