/*
 * Eases a number towards its target with a QVariantAnimation whose steps store the value and
 * schedule a repaint of the widget.
 */
#include "SharedUI/QORAnimatedValue.h"

#include "SharedUI/QORAppearance.h"

#include <QVariantAnimation>
#include <QWidget>

QORAnimatedValue::QORAnimatedValue(QWidget* widget, int durationMs)
    : QObject(widget), m_widget(widget), m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_value = v.toDouble();
        m_widget->update();
    });
}

void QORAnimatedValue::setTarget(double target)
{
    // qFuzzyCompare does not work against 0, so both sides are shifted by 1.
    if (qFuzzyCompare(target + 1, m_target + 1))
        return;
    m_target = target;
    m_animation->stop();
    if (QORAppearanceState::instance().reduceMotion() || !m_widget->isVisible()) {
        jumpTo(target);
        return;
    }
    // Starting from the value now reached lets a reversal at 0.4 run on without a jump.
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}

void QORAnimatedValue::jumpTo(double value)
{
    m_animation->stop();
    m_value = value;
    m_target = value;
    m_widget->update();
}
