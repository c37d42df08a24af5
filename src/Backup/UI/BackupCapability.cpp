/*
 * Builds the descriptor of the Backup capability, listed under productivity with lazy launch. Its
 * single page carries a factory, so each call makes a new setup view without a parent.
 */
#include "Backup/UI/BackupCapability.h"

#include "Backup/UI/BackupSetupView.h"

CapabilityDescriptor BackupCapability::backup(AppSettings&, CapabilityStateStore&)
{
    CapabilityDestination page{QStringLiteral("backup.setup"), QStringLiteral("Set up"),
                               QStringLiteral("externaldrive.badge.plus"),
                               []() -> QWidget* { return new BackupSetupView; }};
    return {QStringLiteral("backup"), QStringLiteral("Backup"), QStringLiteral("externaldrive.badge.icloud"),
            CapabilityCategory::productivity, LaunchBehavior::lazy(), {page}};
}
