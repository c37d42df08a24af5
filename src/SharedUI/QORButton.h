#pragma once
#include "SharedUI/QORButtonStyle.h"

#include <QPushButton>

class QORAnimatedValue;

// A push button drawn in one of the kit's four styles. Title, symbol, action
// and enabled state belong to the page; the button keeps only its hover and
// press feedback.
class QORButton : public QPushButton {
    Q_OBJECT
public:
    explicit QORButton(QORButtonStyle style, const QString& text = {}, QWidget* parent = nullptr);

    QORButtonStyle buttonStyle() const { return m_style; }
    void setButtonStyle(QORButtonStyle style);
    // Optional symbol drawn before the title, in the label colour.
    QString symbolName() const { return m_symbol; }
    void setSymbolName(const QString& symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QORButtonStyle m_style;
    QString m_symbol;
    QORAnimatedValue* m_hover;
};
