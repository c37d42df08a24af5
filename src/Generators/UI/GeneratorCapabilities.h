#pragma once
#include "App/Platform/CapabilityDescriptor.h"

#include <memory>

class AppSettings;
class CapabilityStateStore;
class ColorToolsState;
class HashGeneratorState;
class PasswordGeneratorState;
class QRCodeState;

// The four small generator workspaces. Each keeps its model in the state
// store for the life of the window; nothing runs at launch.
namespace GeneratorCapabilities {
CapabilityDescriptor qrCode(AppSettings& settings, CapabilityStateStore& store);
CapabilityDescriptor colorTools(AppSettings& settings, CapabilityStateStore& store);
CapabilityDescriptor passwordGenerator(AppSettings& settings, CapabilityStateStore& store);
CapabilityDescriptor hashGenerator(AppSettings& settings, CapabilityStateStore& store);

std::shared_ptr<QRCodeState> qrCodeState(CapabilityStateStore& store);
std::shared_ptr<ColorToolsState> colorToolsState(CapabilityStateStore& store);
std::shared_ptr<PasswordGeneratorState> passwordGeneratorState(CapabilityStateStore& store);
std::shared_ptr<HashGeneratorState> hashGeneratorState(CapabilityStateStore& store);
} // namespace GeneratorCapabilities
