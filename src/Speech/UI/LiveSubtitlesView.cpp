#include "Speech/UI/LiveSubtitlesView.h"

#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>

LiveSubtitlesView::LiveSubtitlesView(QWidget* parent) : QWidget(parent)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new QORPageHeader(QStringLiteral("Live Subtitles"),
                                        QStringLiteral("English captions for whatever this computer is playing, as "
                                                       "it plays."),
                                        QStringLiteral("waveform.badge.mic")));
    auto* card = new QORCard(QStringLiteral("Live Captions"), QStringLiteral("waveform.badge.mic"));
    card->body()->setSpacing(12);
    auto* error = new QORLabel(unavailableText(), QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint());
    error->setWrapping(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->body()->addWidget(error);
    column->addWidget(card);
    column->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QORScrollingPage(content, 940));
}

QString LiveSubtitlesView::unavailableText()
{
    return QStringLiteral("Live capture isn't available on this computer yet. Offline files still work on this "
                          "computer.");
}
