#pragma once
#include <QString>

#include <optional>

class QWidget;

namespace ViewCompatibility {
// An empty-state placeholder: a large secondary symbol, the title and, when
// given, a description, centred.
QWidget* contentUnavailable(const QString& title, const QString& systemImage,
                            const std::optional<QString>& description = std::nullopt, QWidget* parent = nullptr);
} // namespace ViewCompatibility
