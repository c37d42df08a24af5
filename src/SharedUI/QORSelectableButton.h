#pragma once
#include <QAbstractButton>

#include <functional>

class QORAnimatedValue;

// The plain, bezel-less button the rail items and segment pills are built on:
// it asks the caller whether it is selected and eases its hover and selection
// feedback (0.12 s) for the subclass to paint.
class QORSelectableButton : public QAbstractButton {
    Q_OBJECT
public:
    QORSelectableButton(const QString& title, std::function<bool()> isSelected, QWidget* parent);

    bool isSelected() const { return m_isSelected(); }
    // Re-reads the selection and animates towards it.
    virtual void refreshSelection();

protected:
    // 0..1 while the pointer is over the button; 0 while it is selected.
    double hoverAmount() const;
    double selectedAmount() const;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<bool()> m_isSelected;
    QORAnimatedValue* m_hover;
    QORAnimatedValue* m_selected;
};
