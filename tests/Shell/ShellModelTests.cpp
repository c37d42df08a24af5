#include "App/AppModel.h"
#include "App/AppSettings.h"
#include "App/PageCommands.h"
#include "App/PaletteEntry.h"
#include "App/Platform/CapabilitySidebar.h"
#include "App/Workspace.h"
#include "App/WorkspaceRouter.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

namespace {

using Factory = AppModel::Factory;

struct Counter {
    int value = 0;
};

// A descriptor like a tool's own factory makes; pages are never built here.
Factory tool(const char* id, const char* title, CapabilityCategory category,
             QList<std::pair<const char*, const char*>> pages, std::function<void()> launch = {})
{
    return [=](AppSettings&, CapabilityStateStore&) {
        CapabilityDescriptor d;
        d.id = QString::fromUtf8(id);
        d.title = QString::fromUtf8(title);
        d.systemImage = QStringLiteral("circle");
        d.category = category;
        d.launchBehavior = launch ? LaunchBehavior::activateAtLaunch(launch) : LaunchBehavior::lazy();
        for (const auto& [pageID, pageTitle] : pages)
            d.destinations.append({QString::fromUtf8(pageID), QString::fromUtf8(pageTitle), {}, {}});
        return d;
    };
}

// The whole catalogue, in its fixed order, as the tools will describe themselves.
QList<Factory> fullCatalogue(std::function<void()> clipboardLaunch = {})
{
    using C = CapabilityCategory;
    return {
        tool("downloads", "Downloads", C::media, {{"downloads.download", "Download"}}),
        tool("media-convert", "Convert & Trim", C::media, {{"media-convert.main", "Convert & Trim"}}),
        tool("subtitles", "Subtitles", C::media, {{"subtitles.live", "Live"}, {"subtitles.file", "From File"}}),
        tool("grab-text", "Grab Text", C::media, {{"grab-text.main", "Grab Text"}}),
        tool("qr-code", "QR Code", C::media, {{"qr-code.main", "QR Code"}}),
        tool("color-tools", "Color", C::media, {{"color-tools.main", "Color"}}),
        tool("file-metadata", "Metadata", C::productivity, {{"file-metadata.main", "Metadata"}}),
        tool("text-diff", "Diff", C::textAndData, {{"text-diff.main", "Diff"}}),
        tool("quick-edit", "Quick Edit", C::media, {{"quick-edit.main", "Quick Edit"}}),
        tool("clipboard", "Clipboard", C::productivity, {{"clipboard.main", "Clipboard"}}, clipboardLaunch),
        tool("batch-rename", "Batch Rename", C::productivity, {{"batch-rename.main", "Batch Rename"}}),
        tool("archive-utilities", "Archive Utilities", C::productivity,
             {{"archive-utilities.main", "Archive Utilities"}}),
        tool("pdf-utilities", "PDF Utilities", C::productivity, {{"pdf-utilities.main", "PDF Utilities"}}),
        tool("image-utilities", "Image Utilities", C::media, {{"image-utilities.main", "Image Utilities"}}),
        tool("password-generator", "Password Generator", C::generators,
             {{"password-generator.main", "Password Generator"}}),
        tool("hash-generator", "Hash Generator", C::textAndData, {{"hash-generator.main", "Hash Generator"}}),
        tool("text-utilities", "Text Utilities", C::textAndData, {{"text-utilities.main", "Text Utilities"}}),
        tool("backup", "Backup", C::productivity, {{"backup.setup", "Set up"}}),
    };
}

QStringList ids(const QList<Workspace>& list)
{
    QStringList out;
    for (const Workspace& w : list)
        out << w.id;
    return out;
}

QStringList segmentTitles(const QList<Workspace>& list, const QString& workspaceID)
{
    QStringList out;
    for (const Workspace& w : list) {
        if (w.id == workspaceID) {
            for (const WorkspaceSegment& s : w.segments)
                out << s.title;
        }
    }
    return out;
}

QStringList titles(const QList<PaletteEntry>& entries)
{
    QStringList out;
    for (const PaletteEntry& e : entries)
        out << e.title;
    return out;
}

QList<Workspace> shellList(const QList<CapabilityDescriptor>& capabilities)
{
    return WorkspaceLayout::allWorkspaces(capabilities, {}, {}, {});
}

} // namespace

class ShellModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
    }
    void cleanup()
    {
        m_home.reset();
    }

    void catalogueDropsDisabledToolsAndRunsLaunchActions_data()
    {
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("launches");
        QTest::newRow("all enabled") << QStringList{} << 18 << 1;
        QTest::newRow("clipboard off") << QStringList{"clipboard"} << 17 << 0;
        QTest::newRow("unknown id") << QStringList{"no-such-tool"} << 18 << 1;
    }
    void catalogueDropsDisabledToolsAndRunsLaunchActions()
    {
        QFETCH(QStringList, disabled);
        QFETCH(int, count);
        QFETCH(int, launches);
        AppSettings settings(os::UserDefaults::standard());
        settings.setDisabledCapabilityIDs(QSet<QString>(disabled.begin(), disabled.end()));
        int started = 0;
        AppModel model(settings, fullCatalogue([&] { ++started; }));
        QCOMPARE(model.capabilities().size(), count);
        QCOMPARE(started, launches);
        QCOMPARE(model.capabilities().first().id, QStringLiteral("downloads"));
    }

    void stateStoreKeepsOneObjectPerKeyAndClass()
    {
        CapabilityStateStore store;
        auto a = store.getOrCreate<Counter>(QStringLiteral("text-diff.state"));
        a->value = 7;
        QCOMPARE(store.getOrCreate<Counter>(QStringLiteral("text-diff.state"))->value, 7);
        // Another class under the same key replaces it.
        auto other = store.getOrCreate<QString>(QStringLiteral("text-diff.state"));
        QVERIFY(other);
        QCOMPARE(store.getOrCreate<Counter>(QStringLiteral("text-diff.state"))->value, 0);
    }

    void workspaceListFollowsTheEnabledTools_data()
    {
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QStringList>("rail");
        QTest::addColumn<QStringList>("media");
        QTest::addColumn<int>("toolCount");
        QTest::newRow("all") << QStringList{}
                             << QStringList{"home", "media", "images", "files", "text-and-data", "clipboard",
                                            "backup", "system"}
                             << QStringList{"Download", "Convert", "Live Subtitles", "From File"} << 20;
        QTest::newRow("subtitles off") << QStringList{"subtitles"}
                                       << QStringList{"home", "media", "images", "files", "text-and-data",
                                                      "clipboard", "backup", "system"}
                                       << QStringList{"Download", "Convert"} << 18;
        QTest::newRow("backup off") << QStringList{"backup"}
                                    << QStringList{"home", "media", "images", "files", "text-and-data",
                                                   "clipboard", "system"}
                                    << QStringList{"Download", "Convert", "Live Subtitles", "From File"} << 19;
    }
    void workspaceListFollowsTheEnabledTools()
    {
        QFETCH(QStringList, disabled);
        QFETCH(QStringList, rail);
        QFETCH(QStringList, media);
        QFETCH(int, toolCount);
        AppSettings settings(os::UserDefaults::standard());
        settings.setDisabledCapabilityIDs(QSet<QString>(disabled.begin(), disabled.end()));
        AppModel model(settings, fullCatalogue());
        const QList<Workspace> list = shellList(model.capabilities());
        QCOMPARE(ids(list), rail);
        QCOMPARE(segmentTitles(list, "media"), media);
        QCOMPARE(segmentTitles(list, "images"),
                 (QStringList{"Quick Edit", "Convert & Resize", "Grab Text", "QR", "Color"}));
        QCOMPARE(segmentTitles(list, "system"), (QStringList{"Overview", "Drives"}));
        QCOMPARE(model.destinationCount() + 1, toolCount);
    }

    void unplacedPagesGoToMoreAndNoToolsLeavesHomeAndSystem()
    {
        QCOMPARE(ids(shellList({})), (QStringList{"home", "system"}));

        AppSettings settings(os::UserDefaults::standard());
        CapabilityStateStore store;
        QList<CapabilityDescriptor> caps = {
            tool("backup", "Backup", CapabilityCategory::productivity, {{"backup.setup", "Set up"}})(settings, store),
            tool("widget", "Widget", CapabilityCategory::generators, {{"widget.main", "Widget Maker"}})(settings,
                                                                                                          store)};
        const QList<Workspace> list = shellList(caps);
        QCOMPARE(ids(list), (QStringList{"home", "backup", "more", "system"}));
        QCOMPARE(segmentTitles(list, "more"), QStringList{"Widget Maker"});
    }

    void selectionsSurviveARelaunch()
    {
        AppSettings settings(os::UserDefaults::standard());
        AppModel model(settings, fullCatalogue());
        {
            WorkspaceRouter router(os::UserDefaults::standard());
            QCOMPARE(router.selectedWorkspaceID(), QStringLiteral("home"));
            const QList<Workspace> list = shellList(model.capabilities());
            QCOMPARE(router.selectedSegmentID(*WorkspaceLayout::selectedWorkspace(list, "media")),
                     std::optional<QString>("downloads.download"));
            router.selectWorkspace(QStringLiteral("media"));
            router.setSegmentSelection(QStringLiteral("media"), QStringLiteral("subtitles.live"));
            router.selectWorkspace(QStringLiteral("files"));
            router.selectWorkspace(QStringLiteral("media"));
        }
        // A new process: the defaults file read afresh, a new model and router.
        os::UserDefaults::resetStandard();
        AppSettings relaunched(os::UserDefaults::standard());
        AppModel model2(relaunched, fullCatalogue());
        WorkspaceRouter router(os::UserDefaults::standard());
        const QList<Workspace> list = shellList(model2.capabilities());
        const Workspace* shown = WorkspaceLayout::selectedWorkspace(list, router.selectedWorkspaceID());
        QCOMPARE(shown->id, QStringLiteral("media"));
        QCOMPARE(router.selectedSegmentID(*shown), std::optional<QString>("subtitles.live"));

        // Without subtitles the remembered segment falls back to the first one, and stays stored.
        relaunched.setDisabledCapabilityIDs({QStringLiteral("subtitles")});
        AppModel model3(relaunched, fullCatalogue());
        const QList<Workspace> reduced = shellList(model3.capabilities());
        QCOMPARE(router.selectedSegmentID(*WorkspaceLayout::selectedWorkspace(reduced, "media")),
                 std::optional<QString>("downloads.download"));
        QCOMPARE(router.segmentSelections().value("media"), QStringLiteral("subtitles.live"));
    }

    void openSetsWorkspaceSegmentAndClosesThePalette()
    {
        WorkspaceRouter router(os::UserDefaults::standard());
        router.setSegmentSelection("media", "subtitles.file");
        router.setPaletteOpen(true);
        router.open("media");
        QVERIFY(!router.isPaletteOpen());
        QCOMPARE(router.segmentSelections().value("media"), QStringLiteral("subtitles.file"));
        router.open("media", QStringLiteral("downloads.download"));
        auto& d = os::UserDefaults::standard();
        QCOMPARE(d.string(WorkspaceRouter::keyLastWorkspaceID), std::optional<QString>("media"));
        QCOMPARE(d.dictionary(WorkspaceRouter::keyLastSegmentSelections)->value("media").toString(),
                 QStringLiteral("downloads.download"));

        // A workspace that is not in the list shows Home and keeps the stored id.
        router.selectWorkspace("backup");
        const QList<Workspace> list = shellList({});
        QCOMPARE(WorkspaceLayout::selectedWorkspace(list, router.selectedWorkspaceID())->id, QStringLiteral("home"));
        QCOMPARE(d.string(WorkspaceRouter::keyLastWorkspaceID), std::optional<QString>("backup"));
    }

    // A rail or segment click never waits for the settings file: with its
    // lock held elsewhere the clicks land once it is free, and a file that
    // can't be written is told through writeFailed.
    void selectionWritesDoNotWaitForTheSettingsFile()
    {
        auto& d = os::UserDefaults::standard();
        QVERIFY(d.set("unrelated", true));
        {
            QLockFile held(d.filePath() + ".lock");
            QVERIFY(held.tryLock(0));
            WorkspaceRouter router(d);
            QSignalSpy failed(&router, &WorkspaceRouter::writeFailed);
            router.selectWorkspace("files");
            router.setSegmentSelection("files", "pdf-utilities.main");
            router.selectWorkspace("media");
            QCOMPARE(d.string(WorkspaceRouter::keyLastWorkspaceID), std::optional<QString>("media"));
            held.unlock();
            QVERIFY(d.waitForPendingWrites());
            QCoreApplication::processEvents();
            QCOMPARE(failed.count(), 0);
        }
        os::UserDefaults fresh(d.filePath());
        QCOMPARE(fresh.string(WorkspaceRouter::keyLastWorkspaceID), std::optional<QString>("media"));
        QCOMPARE(fresh.dictionary(WorkspaceRouter::keyLastSegmentSelections)->value("files").toString(),
                 QStringLiteral("pdf-utilities.main"));

        QVERIFY(QFile::remove(d.filePath()));
        QVERIFY(QDir().mkpath(d.filePath())); // nothing can replace a folder
        WorkspaceRouter router(d);
        QSignalSpy failed(&router, &WorkspaceRouter::writeFailed);
        router.selectWorkspace("backup");
        QTRY_VERIFY(failed.count() >= 1);
        QVERIFY(failed.first().first().toString().startsWith("Couldn't save which page is open"));
        QCOMPARE(router.selectedWorkspaceID(), QStringLiteral("backup"));
        QVERIFY(QDir(d.filePath()).removeRecursively());
    }

    void badStoredSelectionsAreIgnored()
    {
        auto& d = os::UserDefaults::standard();
        d.set(WorkspaceRouter::keyLastSegmentSelections,
              QVariantMap{{"media", "subtitles.live"}, {"system", 3}});
        WorkspaceRouter router(d);
        QVERIFY(router.segmentSelections().isEmpty());
    }

    void paletteRanksTitlesBeforeKeywords_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("zip") << "zip" << QStringList{"Download", "Archives"};
        QTest::newRow("ZIP padded") << "  ZIP \n" << QStringList{"Download", "Archives"};
        QTest::newRow("conv") << "conv" << QStringList{"Convert & Trim", "Convert & Resize"};
        QTest::newRow("PDF") << "PDF" << QStringList{"PDF Tools"};
        QTest::newRow("title before keyword") << "text"
                                              << QStringList{"Grab Text", "Text Transform", "Subtitles from a File"};
        QTest::newRow("nothing") << "xylophone" << QStringList{};
    }
    void paletteRanksTitlesBeforeKeywords()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(titles(PaletteEntry::filter(PaletteEntry::all(), query)), expected);
    }

    void paletteEmptyQueryListsEverything()
    {
        QCOMPARE(PaletteEntry::all().size(), 23);
        QCOMPARE(PaletteEntry::filter(PaletteEntry::all(), "   "), PaletteEntry::all());
    }

    void pageCommandsKeepTheNewestPagesActions()
    {
        PageCommands commands;
        int opened = 0;
        PageCommandsModifier a({PageCommands::Action{"Open PDF…", [&] { opened = 1; }}}, std::nullopt, std::nullopt,
                               commands);
        PageCommandsModifier b({PageCommands::Action{"Open Images…", [&] { opened = 2; }}},
                               PageCommands::Action{"Save", [] {}}, std::nullopt, commands);
        a.appeared();
        QCOMPARE(commands.open()->title, QStringLiteral("Open PDF…"));
        QVERIFY(!commands.save());
        // B shows before A leaves: B's actions stay.
        b.appeared();
        a.disappeared();
        QCOMPARE(commands.open()->title, QStringLiteral("Open Images…"));
        commands.performOpen();
        QCOMPARE(opened, 2);
        // B leaves for a page without actions: everything is cleared.
        b.disappeared();
        QVERIFY(!commands.open() && !commands.save() && !commands.saveAs());
        commands.performOpen(); // nothing published: nothing happens
        QCOMPARE(opened, 2);
        // Coming back publishes again under a new token.
        const QUuid old = a.token();
        a.appeared();
        QVERIFY(a.token() != old);
        QCOMPARE(commands.open()->title, QStringLiteral("Open PDF…"));
    }

    void pageCommandsFollowThePageOnScreen()
    {
        PageCommands commands;
        QObject page;
        auto modifier = std::make_unique<PageCommandsModifier>(
            PageCommands::Action{"Open PDF…", [] {}}, std::nullopt, std::nullopt, commands);
        modifier->follow(&page);
        QVERIFY(!commands.open());
        QEvent show(QEvent::Show);
        QEvent hide(QEvent::Hide);
        QCoreApplication::sendEvent(&page, &show);
        QCOMPARE(commands.open()->title, QStringLiteral("Open PDF…"));
        QCoreApplication::sendEvent(&page, &hide);
        QVERIFY(!commands.open());
        // Ending while shown withdraws; the page's later hide reaches nothing.
        QCoreApplication::sendEvent(&page, &show);
        QVERIFY(commands.open());
        modifier.reset();
        QVERIFY(!commands.open());
        QCoreApplication::sendEvent(&page, &hide);
        QCoreApplication::sendEvent(&page, &show);
        QVERIFY(!commands.open());
    }

    void sidebarGroupsByCategoryAndSearch()
    {
        AppSettings settings(os::UserDefaults::standard());
        AppModel model(settings, fullCatalogue());
        auto groups = CapabilitySidebar::groups(model.capabilities(), "diff");
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].category, CapabilityCategory::textAndData);
        QCOMPARE(groups[0].capabilities[0].id, QStringLiteral("text-diff"));

        groups = CapabilitySidebar::groups(model.capabilities(), "From File");
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].capabilities[0].destinations.size(), 1);
        QCOMPARE(groups[0].capabilities[0].destinations[0].id, QStringLiteral("subtitles.file"));
        QVERIFY(groups[0].capabilities[0].launchBehavior.isLazy());

        QList<CapabilityDescriptor> reversed(model.capabilities().rbegin(), model.capabilities().rend());
        groups = CapabilitySidebar::groups(reversed, "  ");
        QCOMPARE(groups.size(), 4);
        QCOMPARE(groups[0].category, CapabilityCategory::media);
        QCOMPARE(groups[3].category, CapabilityCategory::textAndData);
    }

private:
    std::unique_ptr<TempHome> m_home;
};

QTEST_GUILESS_MAIN(ShellModelTests)
#include "ShellModelTests.moc"
