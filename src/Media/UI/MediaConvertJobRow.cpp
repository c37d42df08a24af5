/*
 * Shows one conversion job as a row of widgets whose visible controls depend on the job's state.
 * The constructor creates the controls once; update() then fills them from a job and returns early
 * when neither the job nor the converting flag has changed. updateProgress() touches the bar and
 * the percentage alone. Clicks leave the row as signals that carry its id, or the output path kept
 * by the last update().
 */
#include "Media/UI/MediaConvertJobRow.h"

#include "Media/MediaConvertTexts.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

MediaConvertJobRow::MediaConvertJobRow(const QUuid& id, QWidget* parent)
    : QWidget(parent)
    , m_id(id)
    , m_icon(new QLabel)
    , m_name(new QORLabel({}, QORType::textStyle(QORTextStyle::callout), QORTheme::textPrimary()))
    , m_detail(new QORLabel({}, QORTheme::font(QORFontDesign::monospaced, 10, QFont::Normal), QORTheme::textSecondary()))
    , m_cancel(new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel")))
    , m_reveal(new QORButton(QORButtonStyle::tertiary, QStringLiteral("Reveal")))
    , m_remove(new QORButton(QORButtonStyle::tertiary))
    , m_bar(new QProgressBar)
    , m_percent(new QORLabel({}, QORTheme::monoCaption(), QORTheme::textSecondary()))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    m_icon->setFixedSize(18, 18);
    layout->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The ignored width keeps a long file name from widening the row; the name is shortened to the
    // width it gets instead.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_name);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    m_remove->setSymbolName(QStringLiteral("xmark"));
    m_remove->setAccessibleName(QStringLiteral("Remove"));
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(140);
    m_bar->setFixedHeight(6);
    m_percent->setFixedWidth(40);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Added from left to right. Hidden widgets take no room in the layout, so the controls of the
    // current state close up.
    for (QWidget* w : {static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_bar),
                       static_cast<QWidget*>(m_percent), static_cast<QWidget*>(m_reveal),
                       static_cast<QWidget*>(m_remove)})
        layout->addWidget(w, 0, Qt::AlignVCenter);
    connect(m_cancel, &QPushButton::clicked, this, [this] { Q_EMIT cancelRequested(m_id); });
    connect(m_remove, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(m_id); });
    connect(m_reveal, &QPushButton::clicked, this, [this] { Q_EMIT revealRequested(m_output); });
}

void MediaConvertJobRow::update(const MediaConvertModel::Job& job, bool converting)
{
    using Kind = MediaConvertModel::State::Kind;
    // The flag is compared too, since a waiting job shows Cancel during a run and Remove outside
    // one.
    if (m_shown && *m_shown == job && m_shownConverting == converting)
        return;
    m_shown = job;
    m_shownConverting = converting;
    const Kind kind = job.state.kind;
    m_fileName = QFileInfo(job.path).fileName();
    // Shortening in the middle keeps the start of the name and its extension readable. The text is
    // fitted to at least 120 px, even while the label is narrower.
    m_name->setText(m_name->fontMetrics().elidedText(m_fileName, Qt::ElideMiddle, std::max(120, m_name->width())));
    m_name->setToolTip(job.path);
    m_detail->setText(MediaConvertTexts::detail(job));
    m_detail->setTextColor(kind == Kind::failed ? QORTheme::dangerTint() : QORTheme::textSecondary());
    m_output = job.state.result.outputPath;

    QString symbol = QStringLiteral("clock");
    QColor tint = QORTheme::textSecondary().color();
    // A waiting job keeps the clock and the secondary colour set above; a cancelled one changes
    // the symbol only.
    switch (kind) {
    case Kind::running: symbol = QStringLiteral("arrow.triangle.2.circlepath"); tint = QORTheme::accent().color(); break;
    case Kind::done: symbol = QStringLiteral("checkmark.circle.fill"); tint = QORTheme::successTint().color(); break;
    case Kind::failed: symbol = QStringLiteral("exclamationmark.triangle.fill"); tint = QORTheme::dangerTint().color(); break;
    case Kind::cancelled: symbol = QStringLiteral("slash.circle"); break;
    case Kind::waiting: break;
    }
    // The key joins symbol and colour, so the pixmap is drawn again only when one of them changes,
    // not at each progress step.
    const QString iconKey = symbol + tint.name();
    if (iconKey != m_iconKey) {
        m_iconKey = iconKey;
        m_icon->setPixmap(QORSymbol::pixmap(symbol, 16, tint, devicePixelRatioF()));
    }

    const bool running = kind == Kind::running;
    // Running shows Cancel, bar and percentage; done shows Reveal; failed and cancelled show
    // Remove. Waiting shows either Cancel or Remove, never both.
    m_cancel->setVisible(running || (kind == Kind::waiting && converting));
    m_bar->setVisible(running);
    m_percent->setVisible(running);
    m_reveal->setVisible(kind == Kind::done);
    m_remove->setVisible(kind == Kind::failed || kind == Kind::cancelled || (kind == Kind::waiting && !converting));
    updateProgress(job.progress);
}

void MediaConvertJobRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // New colours: the next update draws the row again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_shown.reset();
}

void MediaConvertJobRow::updateProgress(double fraction)
{
    // The bar counts in thousandths: 0.4567 becomes 456, and 1.2 is held at 1000. Without the
    // clamp QProgressBar would ignore a value outside its range and keep the old one.
    m_bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
    m_percent->setText(MediaConvertTexts::percent(fraction));
}

void MediaConvertJobRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Starts from the full m_fileName, because the label's own text may already be shortened and
    // could not grow back.
    m_name->setText(m_name->fontMetrics().elidedText(m_fileName, Qt::ElideMiddle, std::max(120, m_name->width())));
}
