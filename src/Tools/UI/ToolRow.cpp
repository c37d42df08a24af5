/*
 * Draws one tool's row: an icon or a spinner, the name with its version, a wrapped detail text,
 * and a button or short text at the end. setRow() turns a status into these parts, and the
 * constructor ends by calling it. setChecking() lays a waiting look over what setRow() left. The
 * button runs the one callback given at construction, whatever its title says.
 */
#include "Tools/UI/ToolRow.h"

#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// A small indeterminate progress indicator: a turning arc.
class ToolRowSpinner : public QWidget {
public:
    explicit ToolRowSpinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(16, 16);
        m_timer.setInterval(60);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 60 ms each make one turn in about 0.7 seconds.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so setVisible() in setRow() is all it takes
    // to start or stop it.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QORTheme::textSecondary().color(), 2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // drawArc() counts in sixteenths of a degree, anticlockwise. The negated start angle makes
        // the arc turn clockwise, and the 270 degree span leaves a quarter open. The inset keeps
        // the 2 pixel pen inside the widget.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// Secondary text that wraps to the row's width: sentences break between
// words, a long path anywhere, so nothing is cut off mid-sentence.
class ToolRowDetail : public QWidget {
public:
    explicit ToolRowDetail(QWidget* parent) : QWidget(parent)
    {
        setFont(QORType::textStyle(QORTextStyle::caption2));
        // Ignored lets the layout give any width, so a long path cannot widen the row. The layout
        // asks for heightForWidth() only because the policy carries the flag as well.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        m_text = text;
        setToolTip(text);
        // New text may wrap to another number of lines, so the layout has to ask for the height
        // again; update() alone would repaint at the old height.
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        QTextLayout layout;
        return layOut(layout, width);
    }
    QSize sizeHint() const override
    {
        // The preferred width stops at 420: text 1000 pixels long reports 420 and the height of
        // its wrapped lines, while short text reports its own width.
        const int width = std::min(fontMetrics().horizontalAdvance(m_text), 420);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QORTheme::textSecondary().color());
        QTextLayout layout;
        // Painting uses the same layout routine as heightForWidth(), so the lines drawn match the
        // height that was reserved.
        layOut(layout, width());
        layout.draw(&p, QPointF(0, 0));
    }

private:
    // Lays the text out in lines of `width`; returns the height it takes.
    int layOut(QTextLayout& layout, int width) const
    {
        layout.setText(m_text);
        layout.setFont(font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A width of zero or less, possible before the first layout pass, is raised to 1.
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        // Rounding up keeps the last line from being clipped, and the minimum of one line keeps an
        // empty detail from collapsing the row.
        return std::max(fontMetrics().height(), int(std::ceil(y)));
    }

    QString m_text;
};

ToolRow::ToolRow(const ToolSetupModel::Row& row, std::function<void()> onInstall, QWidget* parent)
    : QWidget(parent), m_onInstall(std::move(onInstall))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->setSpacing(12);

    auto* iconBox = new QWidget(this);
    iconBox->setFixedWidth(20);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = new QLabel(iconBox);
    m_icon->setFixedSize(16, 16);
    // Icon and spinner share the 20 pixel box. Only one is visible at a time, so the name does not
    // shift when they swap.
    m_spinner = new ToolRowSpinner(iconBox);
    iconLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    iconLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    layout->addWidget(iconBox);

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    m_name = new QORLabel(row.tool.displayName, QORType::textStyle(QORTextStyle::callout, QFont::DemiBold),
                          QORTheme::textPrimary(), this);
    m_version = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption2), QORTheme::textTertiary(), this);
    nameLine->addWidget(m_name);
    nameLine->addWidget(m_version);
    nameLine->addStretch(1);
    text->addLayout(nameLine);
    m_detail = new ToolRowDetail(this);
    text->addWidget(m_detail);
    layout->addLayout(text, 1);
    layout->addSpacing(10);

    m_button = new QORButton(QORButtonStyle::secondary, QString(), this);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_onInstall)
            m_onInstall();
    });
    m_trailing = new QORLabel(QString(), QORType::textStyle(QORTextStyle::caption2), QORTheme::textSecondary(), this);
    layout->addWidget(m_button);
    layout->addWidget(m_trailing);

    // Has to stay last, since setRow() uses the labels, button and spinner created above.
    setRow(row);
}

void ToolRow::setRow(const ToolSetupModel::Row& row)
{
    using Kind = ToolSetupModel::Status::Kind;
    const auto& s = row.status;
    m_name->setText(row.tool.displayName);
    m_spinner->setVisible(s.kind == Kind::downloading);
    m_icon->setVisible(s.kind != Kind::downloading);
    // For a found or outdated tool the version label is left alone; its text comes from
    // setVersion().
    if (s.kind != Kind::found && s.kind != Kind::outdated)
        m_version->clear();
    switch (s.kind) {
    case Kind::found:
        setIcon(QStringLiteral("checkmark.circle.fill"), QORTheme::successTint());
        m_detail->setText(s.source + QStringLiteral(" · ") + s.path);
        // A copy whose source is "system" gets neither button nor text, while any other found copy
        // offers an update.
        if (s.source == QLatin1String("system"))
            setTrailingText(QString(), false);
        else
            setTrailingButton(QStringLiteral("Update"), int(QORButtonStyle::tertiary));
        break;
    case Kind::outdated:
        setIcon(QStringLiteral("exclamationmark.triangle.fill"), QORTheme::warningTint());
        m_detail->setText(ToolSetupModel::versionNote(s.version, s.ageDays));
        setTrailingButton(QStringLiteral("Update"), int(QORButtonStyle::secondary));
        break;
    case Kind::unavailable:
        setIcon(QStringLiteral("externaldrive.badge.questionmark"), QORTheme::warningTint());
        m_detail->setText(s.text);
        setTrailingText(QStringLiteral("check folder"), false);
        break;
    case Kind::downloading:
        // No icon is shown here, so iconSymbol() must not go on reporting the previous status's
        // symbol.
        m_symbol.clear();
        m_detail->setText(QStringLiteral("Downloading from the official source…"));
        // The cast cuts off decimals, so 0.459 shows as 45% and 100% appears only once the
        // fraction reaches 1.
        setTrailingText(QStringLiteral("%1%").arg(int(s.fraction * 100)), true);
        break;
    case Kind::failed:
        setIcon(QStringLiteral("exclamationmark.triangle.fill"), QORTheme::dangerTint());
        m_detail->setText(s.text);
        setTrailingButton(QStringLiteral("Retry"), int(QORButtonStyle::secondary));
        break;
    case Kind::missing:
        setIcon(QStringLiteral("circle.dashed"), QORTheme::warningTint());
        // A manual hint means the tool is not installed from here: the hint replaces the purpose
        // text, and the word "manual" takes the button's place.
        m_detail->setText(row.tool.manualHint.value_or(row.tool.purpose));
        if (row.tool.manualHint)
            setTrailingText(QStringLiteral("manual"), false);
        else
            setTrailingButton(QStringLiteral("Install"), int(QORButtonStyle::secondary));
        break;
    }
}

void ToolRow::setChecking(bool checking)
{
    // Passing false restores nothing, because the setRow() call before it has already put back the
    // normal icon and control.
    if (!checking)
        return;
    m_symbol.clear();
    m_icon->hide();
    m_spinner->show();
    // This also hides the button, so no update can be started from the row while the version is
    // awaited.
    setTrailingText(QStringLiteral("checking…"), false);
}

void ToolRow::setVersion(const QString& version)
{
    m_version->setText(version);
}

QWidget* ToolRow::detailView() const
{
    return m_detail;
}

QString ToolRow::detailText() const
{
    return m_detail->text();
}

QString ToolRow::trailingText() const
{
    // isVisibleTo() ignores whether the window itself is shown, so the answer is right for a row
    // that is not yet on screen.
    return m_button->isVisibleTo(this) ? m_button->text() : m_trailing->text();
}

void ToolRow::setIcon(const QString& symbol, const QORDynamicColor& tint)
{
    m_symbol = symbol;
    m_icon->setPixmap(QORSymbol::pixmap(symbol, 16, tint.color(), devicePixelRatioF()));
}

void ToolRow::setTrailingButton(const QString& title, int style)
{
    // The style is a QORButtonStyle that callers cast to int; here it is cast back.
    m_button->setButtonStyle(QORButtonStyle(style));
    m_button->setText(title);
    m_button->show();
    m_trailing->hide();
}

void ToolRow::setTrailingText(const QString& text, bool monospaced)
{
    m_button->hide();
    m_trailing->setFont(monospaced ? QORTheme::monoCaption() : QORType::textStyle(QORTextStyle::caption2));
    m_trailing->setText(text);
    // Empty text hides the label, which is how a row ends up with nothing at its end.
    m_trailing->setVisible(!text.isEmpty());
}
