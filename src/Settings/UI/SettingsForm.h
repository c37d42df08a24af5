#pragma once
#include <QString>

class QCheckBox;
class QHBoxLayout;
class QORCard;
class QORLabel;
class QVBoxLayout;
class QWidget;

// The grouped-form furniture the settings panes share: a card per section,
// toggles, labelled rows and captions.
namespace SettingsForm {
// A scrolling pane over the kit's backdrop; returns its column.
QVBoxLayout* pane(QWidget* host);
QORCard* section(QVBoxLayout* pane, const QString& title);
QCheckBox* toggle(QORCard* section, const QString& title);
// A caption in the caption font and the secondary colour, wrapping.
QORLabel* caption(QORCard* section, const QString& text);
// A row with `label` at the left and `control` at the right.
QHBoxLayout* row(QORCard* section, const QString& label, QWidget* control);
} // namespace SettingsForm
