/*
 * Describes the three text tools to the app and hands out the objects behind them. Each descriptor
 * carries one page with a factory; when that runs, it fetches the tool's state from the
 * CapabilityStateStore and builds the view around it. Since the state is kept under a fixed key, a
 * page built anew works on the same object as the one before.
 */
#include "TextTools/UI/TextToolsCapability.h"

#include "App/CapabilityStateStore.h"
#include "OS/UserDefaults.h"
#include "TextTools/GrabTextDocument.h"
#include "TextTools/TextDiffState.h"
#include "TextTools/TextDocument.h"
#include "TextTools/UI/GrabTextView.h"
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
    // The page factory captures the store by reference and runs later, so the store must outlive
    // the descriptor. The view gets a plain reference, and the shared pointer returned here is
    // gone after the statement; the store's own keeps the state alive.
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

std::shared_ptr<GrabTextDocument> TextToolsCapability::grabTextDocument(CapabilityStateStore& store)
{
    // This document's constructor needs a recognizer and the settings, so a factory is passed
    // along with the key.
    return store.getOrCreate<GrabTextDocument>(QStringLiteral("grab-text.document"), [] {
        return std::make_shared<GrabTextDocument>(GrabTextDocument::standardRecognizer(), os::UserDefaults::standard());
    });
}

CapabilityDescriptor TextToolsCapability::grabText(AppSettings&, CapabilityStateStore& store)
{
    const QString symbol = QStringLiteral("text.viewfinder");
    CapabilityDestination page{QStringLiteral("grab-text.main"), QStringLiteral("Grab Text"), symbol,
                               [&store]() -> QWidget* { return new GrabTextView(*grabTextDocument(store)); }};
    return {QStringLiteral("grab-text"), QStringLiteral("Grab Text"), symbol, CapabilityCategory::media,
            LaunchBehavior::lazy(), {page}};
}
