#pragma once
#include <QWidget>

class QORDynamicColor;

// A level over a dark track, as full as a drive is: the filled part starts
// at the leading edge and is never narrower than `minFill`, so an almost
// empty level still shows.
class QORMeterBar : public QWidget {
    Q_OBJECT
public:
    QORMeterBar(int height, double radius, double trackOpacity, double minFill, QWidget* parent = nullptr);

    // Fills `fraction` of the width (held to 0…1) in `color`.
    void setLevel(double fraction, const QORDynamicColor& color);
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    double m_trackOpacity;
    double m_minFill;
    double m_fraction = 0;
    const QORDynamicColor* m_color = nullptr;
};
