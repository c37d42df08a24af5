/*
 * Builds the list of enabled tools from their factories, then starts those that want to run at
 * launch; both happen inside the constructor, so the list is complete before the first launch
 * action runs.
 */
#include "App/AppModel.h"

#include "App/AppSettings.h"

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

    // A tool's id is known only from its descriptor, so a disabled tool's factory has run too; its
    // launch action does not.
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
