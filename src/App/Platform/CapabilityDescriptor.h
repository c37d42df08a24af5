#pragma once
#include "OS/RawEnum.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The group a tool belongs to; the declaration order is the display order.
enum class CapabilityCategory { media, productivity, generators, textAndData };

template <>
struct os::RawEnum<CapabilityCategory> {
    static constexpr std::pair<CapabilityCategory, std::string_view> table[] = {
        {CapabilityCategory::media, "media"},
        {CapabilityCategory::productivity, "productivity"},
        {CapabilityCategory::generators, "generators"},
        {CapabilityCategory::textAndData, "textAndData"}};
};

namespace CapabilityCategories {
QString title(CapabilityCategory category);
} // namespace CapabilityCategories

// What a tool does when the application starts.
struct LaunchBehavior {
    enum class Kind { lazy, activateAtLaunch };
    Kind kind = Kind::lazy;
    std::function<void()> action; // only for activateAtLaunch; main thread

    static LaunchBehavior lazy() { return {}; }
    static LaunchBehavior activateAtLaunch(std::function<void()> action)
    {
        return {Kind::activateAtLaunch, std::move(action)};
    }
    bool isLazy() const { return kind == Kind::lazy; }
};

// One page of a tool. The builder runs on the main thread when the shell
// shows the page; nothing is built before that. The page is a widget the
// caller takes ownership of (the core only carries the builder).
struct CapabilityDestination {
    using ViewMaker = std::function<QWidget*()>;

    QString id;
    QString title;
    QString systemImage;
    ViewMaker makeView;
};

// One tool as it presents itself to the application frame.
struct CapabilityDescriptor {
    QString id;
    QString title;
    QString systemImage;
    CapabilityCategory category = CapabilityCategory::media;
    LaunchBehavior launchBehavior;
    QList<CapabilityDestination> destinations;
};

// The tools of one category, in catalogue order.
struct CapabilityGroup {
    CapabilityCategory category = CapabilityCategory::media;
    QList<CapabilityDescriptor> capabilities;

    QString id() const { return os::rawValue(category); }
};
