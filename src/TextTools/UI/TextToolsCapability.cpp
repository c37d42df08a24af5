#include "TextTools/UI/TextToolsCapability.h"

#include "App/CapabilityStateStore.h"
#include "TextTools/TextDiffState.h"
#include "TextTools/TextDocument.h"
#include "TextTools/UI/TextDiffView.h"
#include "TextTools/UI/TextUtilitiesView.h"

std::shared_ptr<TextDiffState> TextToolsCapability::textDiffState(CapabilityStateStore& store)
{
    return store.getOrCreate<TextDiffState>(QStringLiteral("text-diff.state"));
}

std::shared_ptr<TextDocument> TextToolsCapability::textDocument(CapabilityStateStore& store)
{
    return store.getOrCreate<TextDocument>(QStringLiteral("text-utilities.document"));
}

CapabilityDescriptor TextToolsCapability::textDiff(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("plus.forwardslash.minus");
    CapabilityDestination page{QStringLiteral("text-diff.main"), QStringLiteral("Diff"), symbol,
                               [&store]() -> QWidget* { return new TextDiffView(*textDiffState(store)); }};
    return {QStringLiteral("text-diff"), QStringLiteral("Diff"), symbol, CapabilityCategory::textAndData,
            LaunchBehavior::lazy(), {page}};
}

CapabilityDescriptor TextToolsCapability::textUtilities(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("textformat");
    CapabilityDestination page{QStringLiteral("text-utilities.main"), QStringLiteral("Text Utilities"), symbol,
                               [&store]() -> QWidget* { return new TextUtilitiesView(*textDocument(store)); }};
    return {QStringLiteral("text-utilities"), QStringLiteral("Text Utilities"), symbol,
            CapabilityCategory::textAndData, LaunchBehavior::lazy(), {page}};
}
