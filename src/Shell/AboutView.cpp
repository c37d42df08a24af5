/*
 * Builds a fixed-width About panel as one centred column on a backdrop, all of it in the
 * constructor; nothing is rebuilt afterwards. The product name, version, support address and site
 * name come from build constants, which betaNotice() and the constructor turn into text. The text
 * lines are made by centredLabel(), while the maker's capsule is painted by a small local widget.
 * The buttons work through callbacks: two lead to QORContact, the third runs the function the
 * caller passed in.
 */
#include "Shell/AboutView.h"

#include "Shell/CorvaneApp.h"

#include "BuildConfig.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORContact.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QString product() { return QString::fromUtf8(build::productName); }

// "QOR" in heavy small capitals on an accent capsule.
class MakerBadge : public QWidget {
public:
    MakerBadge()
    {
        m_font = QORType::system(11, QFont::Black);
        // The spacing has to be set before the metrics are taken, so that the measured width
        // includes the extra pixel per letter and the fixed size fits the text as painted.
        m_font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        const QFontMetrics fm(m_font);
        // The additions are padding: 12 px at each side, 4 px above and below.
        setFixedSize(fm.horizontalAdvance(QStringLiteral("QOR")) + 24, fm.height() + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        // A radius of half the height makes the ends full half circles, whatever height the font
        // gives.
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, QORTheme::accent().color(0.12));
        p.setPen(QPen(QORTheme::accent().color(0.35), 1));
        p.drawPath(capsule);
        p.setFont(m_font);
        p.setPen(QORTheme::accent().color());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("QOR"));
    }

private:
    QFont m_font;
};

// A maxWidth of 0 leaves the label unwrapped and without a fixed width; a positive value is its
// exact width, not just a limit.
QORLabel* centredLabel(const QString& text, const QFont& font, const QORDynamicColor& color, int maxWidth = 0)
{
    auto* label = new QORLabel(text, font, color);
    label->setAlignment(Qt::AlignHCenter);
    if (maxWidth > 0) {
        label->setWrapping(true);
        // A centred column gives each item only its preferred width; a
        // wrapping line needs its full width to keep every word.
        label->setFixedWidth(maxWidth);
    }
    return label;
}

} // namespace

QString AboutView::versionLine(const std::optional<QString>& shortVersion, const std::optional<QString>& build)
{
    // Both texts go into one arg() call, which fills the markers in a single pass, so a percent
    // sign inside a version is not taken for a marker. "1.4" without a build gives "Version 1.4
    // (1) · Beta".
    return QStringLiteral("Version %1 (%2) \u00B7 Beta")
        .arg(shortVersion.value_or(QStringLiteral("1.0")), build.value_or(QStringLiteral("1")));
}

QString AboutView::betaNotice()
{
    return product() +
           QStringLiteral(" is in beta \u2014 it works, and it is still being shaped. If something breaks, tell us at ") +
           QString::fromUtf8(build::supportEmail) + u'.';
}

AboutView::AboutView(std::function<void()> openLegal, QWidget* parent) : QWidget(parent)
{
    // Made without a parent: adding it to the layout below makes it a child of this view, which
    // then owns it.
    auto* backdrop = new QORBackdrop;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(backdrop);

    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignHCenter);
    // With 28 px margins this leaves 364 px for the column, enough for the 340 px wrapping labels.
    setFixedWidth(420);

    const QIcon icon = CorvaneApp::applicationIcon();
    // When there is no icon, no label is added either, so the column starts with the title and has
    // no blank square.
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setPixmap(icon.pixmap(84, 84));
        image->setFixedSize(84, 84);
        column->addWidget(image, 0, Qt::AlignHCenter);
    }

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(3);
    titleBlock->addWidget(centredLabel(product(), QORTheme::font(QORFontDesign::rounded, 22, QFont::Bold),
                                       QORTheme::textPrimary()));
    // No build number is passed here, so the brackets show the fallback 1.
    titleBlock->addWidget(centredLabel(versionLine(QString::fromUtf8(build::version), std::nullopt),
                                       QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary()));
    titleBlock->addWidget(centredLabel(QStringLiteral("One roof for everyday Linux work."), QORType::callout(),
                                       QORTheme::textSecondary()));
    column->addLayout(titleBlock);

    column->addWidget(centredLabel(betaNotice(), QORType::callout(), QORTheme::textSecondary(), 340), 0,
                      Qt::AlignHCenter);
    column->addWidget(new MakerBadge, 0, Qt::AlignHCenter);
    column->addWidget(centredLabel(QStringLiteral("Made by QOR, a small studio building calm, dependable tools "
                                                  "for everyday work."),
                                   QORType::callout(), QORTheme::textSecondary(), 340),
                      0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* website = new QORButton(QORButtonStyle::primary, QString::fromUtf8(build::makerDomain));
    connect(website, &QAbstractButton::clicked, this, &QORContact::openWebsite);
    m_website = website;
    auto* support = new QORButton(QORButtonStyle::secondary, QStringLiteral("Contact Support"));
    connect(support, &QAbstractButton::clicked, this, &QORContact::emailSupport);
    buttons->addWidget(website);
    buttons->addWidget(support);
    if (openLegal) {
        auto* legal = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Legal"));
        legal->setToolTip(QStringLiteral("Policy, licence agreement, privacy policy and third-party notices"));
        // The connection keeps its own copy of the function, and having this view as context ends
        // it when the view is destroyed.
        connect(legal, &QAbstractButton::clicked, this, openLegal);
        buttons->addWidget(legal);
    }
    column->addSpacing(2);
    column->addLayout(buttons);
    // The alignment can only be set once the column holds the nested layout. It keeps the buttons
    // together in the middle instead of spreading them over the full width.
    column->setAlignment(buttons, Qt::AlignHCenter);

    column->addWidget(centredLabel(QStringLiteral("\u00A9 2026 QOR. All rights reserved."),
                                   QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary()));
}
