/*
 * Draws the welcome page and runs the modal sheet that holds it. The page's buttons don't open or
 * close anything themselves: they write a flag to AppSettings, and WelcomeSheet::follow(),
 * connected to its changed signal, compares the flags with what is on screen. Acceptance closes
 * the sheets, while the show-policy flag opens or closes a policy sheet on top. Since the state is
 * in the settings, setting a flag from elsewhere works like a click.
 */
#include "Settings/UI/WelcomeView.h"

#include "App/AppSettings.h"
#include "BuildConfig.h"
#include "Settings/UI/GradientText.h"
#include "Settings/UI/PolicyView.h"
#include "SharedUI/QORPlacement.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A 30-point rounded tile with a white symbol on a tint gradient.
class IconTile : public QWidget {
public:
    IconTile(const QString& symbol, const QColor& tint) : m_symbol(symbol), m_tint(tint) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, m_tint);
        QColor end = m_tint;
        // The tint fades from full at the top left to 65 % opaque at the bottom right, letting the
        // backdrop show through.
        end.setAlphaF(0.65);
        gradient.setColorAt(1, end);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(tile, gradient);
        // Centres the symbol in the fixed 30-point tile: 7 + 16 + 7.
        QORSymbol::paint(p, QRectF(7, 7, 16, 16), m_symbol, Qt::white);
    }

private:
    QString m_symbol;
    QColor m_tint;
};

// The principles' box: success at 7 % on a radius-8 shape.
class PrinciplesBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, QORTheme::success().color(0.07));
    }
};

} // namespace

// Each call creates fresh ids, so entries from two calls don't match by id. The view calls it once
// and keeps the list.
QList<WelcomeView::Highlight> WelcomeView::makeHighlights()
{
    const auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); };
    return {
        {QUuid::createUuid(), QStringLiteral("Fix files fast"),
         QStringLiteral("Crop a screenshot, shrink an image, merge PDFs, rename a batch, zip a folder."),
         QStringLiteral("wand.and.stars"), rgb(0.35, 0.62, 1.0)},
        {QUuid::createUuid(), QStringLiteral("Keep your computer healthy"),
         QStringLiteral("See what's using space, clean caches safely, watch drive health and live vitals."),
         QStringLiteral("gauge"), rgb(0.55, 0.65, 1.0)},
        {QUuid::createUuid(), QStringLiteral("Back up somewhere safe"),
         QStringLiteral("Mirror a folder to the cloud, with deleted files kept recoverable."),
         QStringLiteral("externaldrive.badge.icloud"), rgb(0.45, 0.72, 0.55)},
        {QUuid::createUuid(), QStringLiteral("Understand any video"),
         QStringLiteral("Live subtitles for what's playing, or generate an .srt from a file."),
         QStringLiteral("waveform.badge.mic"), rgb(0.78, 0.56, 0.96)},
    };
}

const QStringList& WelcomeView::principles()
{
    // Built on the first call and kept for the program's life, which is what allows returning a
    // reference.
    static const QStringList lines = {
        QStringLiteral("Preview first, then act \u2014 the worst case is \u201Cdid nothing\u201D."),
        QStringLiteral("Nothing is overwritten; deletions go to the Trash."),
        QStringLiteral("No telemetry and no analytics. Your files, text and clipboard never leave this computer."),
        QStringLiteral("Never asks for your password \u2014 nothing here needs admin rights."),
    };
    return lines;
}

WelcomeView::WelcomeView(AppSettings& settings, QWidget* parent)
    : QORBackdrop(parent), m_settings(settings), m_highlights(makeHighlights())
{
    setFixedWidth(620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* welcome = new QORLabel(QStringLiteral("Welcome to"), QORType::system(12, QFont::DemiBold),
                                 QORTheme::textSecondary());
    // font() can't be altered in place, so the spacing is set on a copy that is then put back.
    QFont welcomeFont = welcome->font();
    welcomeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    welcome->setFont(welcomeFont);
    header->addWidget(welcome);
    // The colours come from a function, so the accent is looked up at each call instead of being
    // fixed here.
    header->addWidget(new GradientText(QString::fromUtf8(build::productName),
                                       QORTheme::font(QORFontDesign::rounded, 30, QFont::DemiBold), [] {
                                           QColor purple(175, 82, 222);
                                           purple.setAlphaF(0.9f);
                                           return std::pair{QORTheme::accent().color(), purple};
                                       }));
    header->addWidget(new QORLabel(QStringLiteral("One roof for everyday Linux work."), QORType::callout(),
                                   QORTheme::textSecondary()));
    column->addLayout(header);

    auto* highlights = new QVBoxLayout;
    highlights->setSpacing(10);
    for (const Highlight& h : m_highlights) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new IconTile(h.systemImage, h.tint), 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(new QORLabel(h.title, QORType::system(15, QFont::DemiBold), QORTheme::textPrimary()));
        auto* detail =
            new QORLabel(h.detail, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
        detail->setWrapping(true);
        text->addWidget(detail);
        // The stretch of 1 gives the text all the width the tile leaves, so the detail wraps
        // within it.
        row->addLayout(text, 1);
        highlights->addLayout(row);
    }
    column->addLayout(highlights);

    auto* box = new PrinciplesBox;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    boxLayout->setSpacing(5);
    for (const QString& line : principles()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* check = new QLabel;
        check->setPixmap(QORSymbol::pixmap(QStringLiteral("checkmark"), 11, QORTheme::successTint().color(),
                                           devicePixelRatioF()));
        check->setContentsMargins(0, 2, 0, 0);
        row->addWidget(check, 0, Qt::AlignTop);
        auto* text = new QORLabel(line, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
        text->setWrapping(true);
        row->addWidget(text, 1);
        boxLayout->addLayout(row);
    }
    column->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_readPolicy = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Read the policy"));
    // Push buttons in a dialog are auto-default and would take Enter while focused; with this off,
    // Enter goes to "Get started".
    m_readPolicy->setAutoDefault(false);
    connect(m_readPolicy, &QAbstractButton::clicked, this, [this] { m_settings.setShowPolicyFromWelcome(true); });
    m_getStarted = new QORButton(QORButtonStyle::primary, QStringLiteral("Get started"));
    m_getStarted->setDefault(true);
    connect(m_getStarted, &QAbstractButton::clicked, this, [this] { m_settings.setPolicyAccepted(true); });
    buttons->addWidget(m_readPolicy);
    buttons->addStretch(1);
    buttons->addWidget(m_getStarted);
    column->addLayout(buttons);
}

WelcomeSheet::WelcomeSheet(AppSettings& settings, QWidget* parent, std::function<void()> quit)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("Welcome to %1").arg(QString::fromUtf8(build::productName)));
    // Blocks the parent window while leaving unrelated top-level windows of the app usable.
    setWindowModality(Qt::WindowModal);
    // A sheet: a title, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the dialog to its content's size hint, so the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_view = new WelcomeView(settings);
    layout->addWidget(m_view);
    // The main window's own shortcuts don't fire while a modal sheet blocks it, so Ctrl+Q needs
    // one here. With the default empty function the key stays unbound.
    if (quit) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
        connect(shortcut, &QShortcut::activated, this, std::move(quit));
    }
    connect(&settings, &AppSettings::changed, this, &WelcomeSheet::follow);
    // Applies the flags as they stand now, since the signal only reports later changes. If the
    // policy is already accepted, the sheet isn't visible yet and follow() returns without calling
    // accept().
    follow();
}

// Null while no policy sheet is open.
PolicySheet* WelcomeSheet::policySheet() const
{
    return m_policy;
}

// QDialog routes Escape here. accept() doesn't pass through reject(), so follow() can still end
// the sheet.
void WelcomeSheet::reject()
{
    // Only "Get started" ends the sheet.
}

void WelcomeSheet::closeEvent(QCloseEvent* event)
{
    // Read from the settings at each attempt; the sheet keeps no copy of the answer.
    if (!m_settings.policyAccepted())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void WelcomeSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The main window is brought to the front as it first appears; the
    // sheet stays above it even where no window manager keeps it there.
    // Centred over that window, which may have been placed after the sheet
    // was made.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop, once the show event has been handled. Without a visible parent
        // window the sheet keeps its position and is only raised.
        if (const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr; over && over->isVisible()) {
            const QScreen* screen = over->screen();
            // Frame sizes include the title bar and borders. If no screen is known, the parent's
            // own frame serves as the bounds.
            move(QORPlacement::centredOver(frameGeometry().size(), over->frameGeometry(),
                                           screen ? screen->availableGeometry() : over->frameGeometry()));
        }
        raise();
        activateWindow();
    });
}

// Brings the sheets into line with the two flags. It runs on each settings change, related or not,
// so it has to do nothing when flags and sheets already agree: a set flag with a sheet open, or a
// cleared flag with none, falls through both branches at the end.
void WelcomeSheet::follow()
{
    if (m_settings.policyAccepted()) {
        // Closes the upper sheet first. Its finished handler writes a setting, which may call
        // follow() again and close this sheet from inside; the isVisible() test then keeps
        // accept() from running twice.
        if (PolicySheet* policy = m_policy)
            policy->accept();
        if (isVisible())
            accept();
        return;
    }
    if (m_settings.showPolicyFromWelcome() && !m_policy) {
        m_policy = new PolicySheet(this);
        // Runs however the policy sheet ended. m_policy is cleared before the flag is written, so
        // a nested follow() finds no sheet and a cleared flag, and does nothing. If follow()
        // itself closed the sheet because the flag was cleared, m_policy is already null and the
        // deletion is left to that branch.
        connect(m_policy, &QDialog::finished, this, [this] {
            PolicySheet* closed = m_policy;
            m_policy = nullptr;
            if (closed)
                closed->deleteLater();
            m_settings.setShowPolicyFromWelcome(false);
        });
        // open() returns at once, unlike exec(), so neither the constructor nor a settings change
        // waits for the sheet to close.
        m_policy->open();
    } else if (!m_settings.showPolicyFromWelcome() && m_policy) {
        PolicySheet* policy = m_policy;
        // Cleared before accept(), because the finished handler runs inside that call and must
        // find null.
        m_policy = nullptr;
        policy->accept();
        policy->deleteLater();
    }
}
