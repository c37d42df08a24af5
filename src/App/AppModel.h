#pragma once
#include "App/CapabilityStateStore.h"
#include "App/Platform/CapabilityDescriptor.h"

#include <QObject>

class AppSettings;

// The application's catalogue of tools: every tool's descriptor factory is
// called once, in a fixed order; tools the settings switch off are dropped,
// and the launch actions of the rest run. Built once; main thread only.
class AppModel : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<CapabilityDescriptor(AppSettings&, CapabilityStateStore&)>;

    // `factories` in catalogue order: the application passes
    // CapabilityCatalogue::factories(), tests their own.
    AppModel(AppSettings& settings, const QList<Factory>& factories, QObject* parent = nullptr);

    const QList<CapabilityDescriptor>& capabilities() const { return m_capabilities; }
    CapabilityStateStore& stateStore() { return m_stateStore; }

    // The enabled catalogue: every factory called once, in order, then the
    // descriptors whose id is in the disabled set left out.
    static QList<CapabilityDescriptor> makeCapabilities(AppSettings& settings, CapabilityStateStore& store,
                                                        const QList<Factory>& factories);

    // Number of pages of the enabled tools.
    int destinationCount() const;

private:
    CapabilityStateStore m_stateStore;
    QList<CapabilityDescriptor> m_capabilities;
};
