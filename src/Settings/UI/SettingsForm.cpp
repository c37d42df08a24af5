/*
 * Builds the widgets that settings panes are put together from. A caller gets a column from
 * pane(), adds cards to it with section(), then fills a card's body through toggle(), caption() or
 * row(). Nothing is remembered between calls; the widgets and layouts are handed back for the
 * caller to connect or extend.
 */
#include "Settings/UI/SettingsForm.h"

#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

QVBoxLayout* SettingsForm::pane(QWidget* host)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // Makes the content follow the viewport's width, which the wrapping captions need because
    // there is no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    qorStyleScrollBar(scroll->verticalScrollBar());
    outer->addWidget(scroll);
    auto* content = new QORBackdrop;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    scroll->setWidget(content);
    // This column is inside the scrolled content, so whatever callers add scrolls with it.
    return column;
}

QORCard* SettingsForm::section(QVBoxLayout* pane, const QString& title)
{
    auto* card = new QORCard(title);
    pane->addWidget(card);
    return card;
}

QCheckBox* SettingsForm::toggle(QORCard* section, const QString& title)
{
    auto* box = new QCheckBox(title);
    box->setFont(QORType::body());
    section->body()->addWidget(box);
    return box;
}

QORLabel* SettingsForm::caption(QORCard* section, const QString& text)
{
    auto* label = new QORLabel(text, QORType::textStyle(QORTextStyle::caption), QORTheme::textSecondary());
    label->setWrapping(true);
    section->body()->addWidget(label);
    return label;
}

QHBoxLayout* SettingsForm::row(QORCard* section, const QString& label, QWidget* control)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(new QORLabel(label, QORType::body(), QORTheme::textPrimary()));
    line->addStretch(1);
    // With a null control the row is just its label and the stretch, and the caller can append to
    // the returned layout.
    if (control)
        line->addWidget(control);
    section->body()->addLayout(line);
    return line;
}
