#pragma once
#include <QString>

#include <optional>

class QWidget;

// A tooltip only when there is one: an absent text leaves the widget without
// any tooltip rather than an empty one.
namespace QOROptionalHelp {
void apply(QWidget* widget, const std::optional<QString>& text);
} // namespace QOROptionalHelp
