/*
 * Describes the four generator tools to the application, each with an id, title, symbol, category
 * and a single page. The public descriptor functions all go through one template, which stores a
 * factory instead of a finished view. When that factory runs, it fetches the tool's model from the
 * store and builds the page around it. Because the models sit in the store under fixed keys, a
 * page that is built again finds its earlier state.
 */
#include "Generators/UI/GeneratorCapabilities.h"

#include "App/CapabilityStateStore.h"
#include "Generators/ColorToolsState.h"
#include "Generators/HashGeneratorState.h"
#include "Generators/PasswordGeneratorState.h"
#include "Generators/QRCodeState.h"
#include "Generators/UI/ColorToolsView.h"
#include "Generators/UI/HashGeneratorView.h"
#include "Generators/UI/PasswordGeneratorView.h"
#include "Generators/UI/QRCodeView.h"

namespace {
// The caller names only View; State is deduced from the lookup function. A view whose constructor
// does not accept that model fails to compile.
template <class View, class State>
CapabilityDescriptor descriptor(const QString& id, const QString& title, const QString& symbol,
                                CapabilityCategory category,
                                std::shared_ptr<State> (*lookup)(CapabilityStateStore&), CapabilityStateStore& store)
{
    // For "qr-code" the page id becomes "qr-code.main". The lambda holds the store by reference,
    // so the store must outlive the descriptor. The shared pointer from lookup is released as soon
    // as the view is built, so the view relies on the store to keep its model alive.
    CapabilityDestination page{id + QStringLiteral(".main"), title, symbol,
                               [&store, lookup]() -> QWidget* { return new View(*lookup(store)); }};
    return {id, title, symbol, category, LaunchBehavior::lazy(), {page}};
}
} // namespace

std::shared_ptr<QRCodeState> GeneratorCapabilities::qrCodeState(CapabilityStateStore& store)
{
    // The page reaches its model through this same function, so another caller with the same store
    // shares the payload and save state shown there.
    return store.getOrCreate<QRCodeState>(QStringLiteral("qr-code.state"));
}

std::shared_ptr<ColorToolsState> GeneratorCapabilities::colorToolsState(CapabilityStateStore& store)
{
    return store.getOrCreate<ColorToolsState>(QStringLiteral("color-tools.state"));
}

std::shared_ptr<PasswordGeneratorState> GeneratorCapabilities::passwordGeneratorState(CapabilityStateStore& store)
{
    return store.getOrCreate<PasswordGeneratorState>(QStringLiteral("password-generator.state"));
}

std::shared_ptr<HashGeneratorState> GeneratorCapabilities::hashGeneratorState(CapabilityStateStore& store)
{
    return store.getOrCreate<HashGeneratorState>(QStringLiteral("hash-generator.state"));
}

CapabilityDescriptor GeneratorCapabilities::qrCode(AppSettings&, CapabilityStateStore& store)
{
    return descriptor<QRCodeView>(QStringLiteral("qr-code"), QStringLiteral("QR Code"), QStringLiteral("qrcode"),
                                  CapabilityCategory::media, &qrCodeState, store);
}

CapabilityDescriptor GeneratorCapabilities::colorTools(AppSettings&, CapabilityStateStore& store)
{
    return descriptor<ColorToolsView>(QStringLiteral("color-tools"), QStringLiteral("Color"),
                                      QStringLiteral("paintpalette"), CapabilityCategory::media, &colorToolsState,
                                      store);
}

CapabilityDescriptor GeneratorCapabilities::passwordGenerator(AppSettings&, CapabilityStateStore& store)
{
    return descriptor<PasswordGeneratorView>(QStringLiteral("password-generator"), QStringLiteral("Password Generator"),
                                             QStringLiteral("key"), CapabilityCategory::generators,
                                             &passwordGeneratorState, store);
}

CapabilityDescriptor GeneratorCapabilities::hashGenerator(AppSettings&, CapabilityStateStore& store)
{
    // Of the four tools, only the password generator is listed under the generators category; this
    // one sits with text and data.
    return descriptor<HashGeneratorView>(QStringLiteral("hash-generator"), QStringLiteral("Hash Generator"),
                                         QStringLiteral("number"), CapabilityCategory::textAndData,
                                         &hashGeneratorState, store);
}
