/*
 * Builds a fixed page in the constructor: a header and one card with a line on how to find a tool.
 * No widget is kept in a member, as nothing changes after construction.
 */
#include "App/UI/HomePlaceholderView.h"

#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORPageHeader.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPageMetrics.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QVBoxLayout>

HomePlaceholderView::HomePlaceholderView(QWidget* parent) : QWidget(parent)
{
    auto* column = qorHeaderedScrollingPage(this, QStringLiteral("Home"),
                                            QStringLiteral("Anything needing attention, and where you left off"),
                                            QStringLiteral("house"));
    // Card and label are created without a parent; adding them to a layout gives them one, and
    // with it an owner.
    auto* card = new QORCard(QStringLiteral("Find a tool"), QStringLiteral("magnifyingglass"));
    auto* line = new QORLabel(QStringLiteral("Press Ctrl+K and type what you want to do \u2014 \u201Cunzip\u201D, "
                                             "\u201Cshrink\u201D, \u201Cclean up\u201D. Ctrl+1 to Ctrl+8 switch "
                                             "between workspaces."),
                              QORType::body(), QORTheme::textSecondary());
    line->setWrapping(true);
    card->body()->addWidget(line);
    column->addWidget(card);
    // The stretch takes the spare height, so the card stays at the top.
    column->addStretch(1);
}
