#pragma once
#include <QWidget>

class QVBoxLayout;

// The settings block of the small generator tools: a quiet, outlined panel
// without shadow. Add the controls to body() (12 px spacing).
class UtilityControlsCard : public QWidget {
    Q_OBJECT
public:
    explicit UtilityControlsCard(QWidget* parent = nullptr);
    QVBoxLayout* body() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};
