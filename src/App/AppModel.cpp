#include "App/AppModel.h"

#include "App/AppSettings.h"

QList<AppModel::Factory> AppModel::catalogueFactories()
{
    // Fixed order; each tool adds its factory in its own slot as it is built:
    //  1 downloads          2 media-convert      3 subtitles
    //  4 grab-text          5 qr-code            6 color-tools
    //  7 file-metadata      8 text-diff          9 quick-edit
    // 10 clipboard         11 batch-rename      12 archive-utilities
    // 13 pdf-utilities     14 image-utilities   15 password-generator
    // 16 hash-generator    17 text-utilities    18 backup
    return {};
}

AppModel::AppModel(AppSettings& settings, QObject* parent) : AppModel(settings, catalogueFactories(), parent) {}

AppModel::AppModel(AppSettings& settings, const QList<Factory>& factories, QObject* parent) : QObject(parent)
{
    m_capabilities = makeCapabilities(settings, m_stateStore, factories);
    for (const CapabilityDescriptor& descriptor : m_capabilities) {
        if (!descriptor.launchBehavior.isLazy() && descriptor.launchBehavior.action)
            descriptor.launchBehavior.action();
    }
}

QList<CapabilityDescriptor> AppModel::makeCapabilities(AppSettings& settings, CapabilityStateStore& store,
                                                       const QList<Factory>& factories)
{
    QList<CapabilityDescriptor> all;
    all.reserve(factories.size());
    for (const Factory& factory : factories)
        all.append(factory(settings, store));

    const QSet<QString> disabled = settings.disabledCapabilityIDs();
    QList<CapabilityDescriptor> kept;
    for (const CapabilityDescriptor& descriptor : all) {
        if (!disabled.contains(descriptor.id))
            kept.append(descriptor);
    }
    return kept;
}

int AppModel::destinationCount() const
{
    int count = 0;
    for (const CapabilityDescriptor& descriptor : m_capabilities)
        count += int(descriptor.destinations.size());
    return count;
}
