/*
 * Builds a ready-made placeholder for views with nothing to show: a painted symbol above one or
 * two wrapping labels. The result is a plain widget whose parts are its children, so deleting it
 * frees them all.
 */
#include "SharedUI/ViewCompatibility.h"

#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QPainter>

namespace {

class PlaceholderSymbol final : public QWidget {
public:
    PlaceholderSymbol(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol)
    {
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The 2 px inset leaves a 40 px symbol inside the 44 px widget. The colour is asked for at
        // each paint rather than stored.
        QORSymbol::paint(p, QRectF(2, 2, 40, 40), m_symbol, QORTheme::textSecondary().color());
    }

private:
    QString m_symbol;
};

} // namespace

QWidget* ViewCompatibility::contentUnavailable(const QString& title, const QString& systemImage,
                                               const std::optional<QString>& description, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    // This stretch and the equal one at the end share the spare height, which keeps the group in
    // the vertical middle.
    column->addStretch(1);
    column->addWidget(new PlaceholderSymbol(systemImage, box), 0, Qt::AlignHCenter);
    auto* heading = new QORLabel(title, QORType::textStyle(QORTextStyle::headline), QORTheme::textPrimary(), box);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWrapping(true);
    column->addWidget(heading);
    // Without a description no label is made, so the column has no extra gap under the title.
    if (description) {
        auto* detail = new QORLabel(*description, QORType::textStyle(QORTextStyle::subheadline),
                                    QORTheme::textSecondary(), box);
        detail->setAlignment(Qt::AlignCenter);
        detail->setWrapping(true);
        column->addWidget(detail);
    }
    column->addStretch(1);
    return box;
}
