/*
 * Checks how AppSettings reads, stores and resets preferences held in an os::UserDefaults JSON
 * file. A test makes a temporary home, then one or more stores on files inside it, and looks at
 * the result from both sides: the typed getters and the raw keys in the store. A store shows a new
 * value at once while its file is written in the background. Tests about the disk therefore open a
 * second store on the same path, or wait for a signal, a callback or the pending writes; the
 * others compare straight after the call.
 */
#include "App/AppSettings.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

class AppSettingsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The store's file doesn't exist yet, so every getter has to supply its own fallback.
    void freshStoreGivesDefaults()
    {
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        AppSettings s(d);
        QCOMPARE(s.showInDock(), true);
        QCOMPARE(s.safariCookiesEnabled(), false);
        QCOMPARE(s.defaultMode(), DownloadMode::video);
        QCOMPARE(s.defaultVideoQuality(), VideoQuality::p1080);
        QCOMPARE(s.defaultAudioQuality(), AudioQuality::mp3_256);
        QCOMPARE(s.videoCompatibility(), VideoCompatibility::mostCompatible);
        QCOMPARE(s.playlistNumberingEnabled(), false);
        // With neither a grant nor a fallback path stored, both getters give Downloads under the
        // temporary home, so the default follows the current home folder.
        QCOMPARE(s.downloadFolderPath(), home.home() + "/Downloads");
        QCOMPARE(s.downloadFolderURL(), home.home() + "/Downloads");
        QCOMPARE(s.policyAccepted(), false);
        QCOMPARE(s.menuBarReadings(), AppSettings::MenuBarReadings{});
        QCOMPARE(s.toolSetupPromptDone(), false);
        QCOMPARE(s.appearance(), Appearance::dark);
        QVERIFY(s.disabledCapabilityIDs().isEmpty());
        // Has to come after the getters above: one that stored its own fallback would leave a key
        // behind.
        QVERIFY(d.keys().isEmpty()); // reading writes nothing
    }

    // Qt Test feeds these rows to the test of the same name without `_data`. A row gives the key,
    // the raw value stored under it, which getter to ask, and that getter's answer as text.
    void storedValuesOfWrongKindReadAsDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("video quality exact") << "defaultVideoQualityRaw" << QVariant("k4") << "video" << "k4";
        // Raw names match by exact case: "k4" in the row above is accepted, while "K4" falls back
        // to p1080.
        QTest::newRow("video quality case") << "defaultVideoQualityRaw" << QVariant("K4") << "video" << "p1080";
        QTest::newRow("audio unknown") << "defaultAudioQualityRaw" << QVariant("flac") << "audio" << "mp3_256";
        QTest::newRow("mode as number") << "defaultModeRaw" << QVariant(1) << "mode" << "video";
        // Text isn't converted to a boolean: "no" gives the default, true. The next row stores a
        // real false, which a getter stuck on true would fail.
        QTest::newRow("dock as text") << "showInDock" << QVariant("no") << "dock" << "true";
        QTest::newRow("dock false") << "showInDock" << QVariant(false) << "dock" << "false";
        QTest::newRow("appearance light") << "appearance" << QVariant("light") << "appearance" << "light";
        QTest::newRow("appearance bad") << "appearance" << QVariant("Light") << "appearance" << "dark";
        // One element of the wrong kind rejects the whole list: the expected text is empty, not
        // "x".
        QTest::newRow("disabled not strings") << "disabledCapabilityIDs" << QVariant(QVariantList{1, "x"})
                                              << "disabled" << "";
    }

    void storedValuesOfWrongKindReadAsDefault()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        // Stored before the settings object is made, like a value left by an earlier run.
        d.set(key, stored);
        AppSettings s(d);
        // Stays empty when a row's field matches no branch below, so a new field name in the rows
        // needs a branch here too.
        QString actual;
        if (field == "video")
            actual = os::rawValue(s.defaultVideoQuality());
        else if (field == "audio")
            actual = os::rawValue(s.defaultAudioQuality());
        else if (field == "mode")
            actual = os::rawValue(s.defaultMode());
        else if (field == "dock")
            actual = s.showInDock() ? "true" : "false";
        else if (field == "appearance")
            actual = os::rawValue(s.appearance());
        else if (field == "disabled")
            actual = QStringList(s.disabledCapabilityIDs().values()).join(',');
        QCOMPARE(actual, expected);
    }

    void settersWriteAtOnceAndNotify()
    {
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        AppSettings s(d);
        QSignalSpy changed(&s, &AppSettings::changed);
        s.setDisabledCapabilityIDs({"text-diff", "backup"});
        // Given as text-diff, backup but stored as backup, text-diff: the list is sorted, so the
        // same choice is stored the same way whatever order it was given in.
        QCOMPARE(d.stringArray("disabledCapabilityIDs"), std::optional<QStringList>({"backup", "text-diff"}));
        s.setDefaultAudioQuality(AudioQuality::bestAudio);
        QCOMPARE(d.string("defaultAudioQualityRaw"), std::optional<QString>("bestAudio"));
        s.setMenuBarShowsDisk(false);
        QCOMPARE(d.boolValue("menuBarShowsDisk"), std::optional<bool>(false));
        s.setShowPolicyFromWelcome(true);
        // This flag is kept out of the store, yet setting it still counts as a change below.
        QVERIFY(!d.contains("showPolicyFromWelcome"));
        // One signal for each of the four setters called, the unsaved flag included.
        QCOMPARE(changed.count(), 4);
        // A second object on the same store has only the stored values to go by, so nothing can
        // come from the first one's memory.
        AppSettings again(d);
        QCOMPARE(again.defaultAudioQuality(), AudioQuality::bestAudio);
        QCOMPARE(again.menuBarReadings().disk, false);
    }

    // A write that doesn't land is reported to the caller and the user.
    void aFailedWriteIsReported()
    {
        TempHome home;
        // An ordinary file where the folder should be makes the write fail even for root, which
        // file permissions alone wouldn't.
        QFile blocker(home.file("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        os::UserDefaults d(home.file("blocker/d.json")); // its folder is a file: nothing can be written
        AppSettings s(d);
        QSignalSpy failed(&s, &AppSettings::writeFailed);
        s.setMenuBarShowsDisk(false);
        s.setDefaultMode(DownloadMode::audio);
        s.setAppearance(Appearance::light);
        // The download folder's grant, stored and removed alike.
        s.setDownloadFolderBookmark(QByteArray("grant"));
        s.setDownloadFolderBookmark(std::nullopt);
        // Told once the background writer has given up on each.
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 4, 60000);
        // Five setter calls touch four keys, the bookmark twice, so the wait sets only a lower
        // bound and the messages are looked up by setting name, in any order.
        QStringList told;
        for (const auto& arguments : failed)
            told << arguments.first().toString();
        for (const char* name : {"menuBarShowsDisk", "defaultModeRaw", "appearance", "downloadFolderBookmark"})
            QVERIFY2(told.contains(QString::fromUtf8("Couldn't save the setting “%1”: the settings file is busy or "
                                                     "can't be written. The change lasts until Corvane quits.")
                                       .arg(QLatin1String(name))),
                     name);
        // The change still holds while the app runs.
        QCOMPARE(s.menuBarReadings().disk, false);
        QCOMPARE(s.appearance(), Appearance::light);

        // The counterpart: the same setter on a writable file must report nothing.
        os::UserDefaults good(home.file("d.json"));
        AppSettings fine(good);
        QSignalSpy none(&fine, &AppSettings::writeFailed);
        fine.setMenuBarShowsDisk(false);
        // Without this wait the count would be zero simply because the writer hadn't finished.
        QVERIFY(good.waitForPendingWrites());
        QCOMPARE(none.count(), 0);
    }

    // Another process holding the settings file (a --backup- verb, a slow
    // home folder) never stops a toggle: the value holds at once and the
    // file follows once it is free.
    void aHeldSettingsFileNeverStopsAToggle()
    {
        TempHome home;
        const QString file = home.file("d.json");
        os::UserDefaults d(file);
        AppSettings s(d);
        QSignalSpy failed(&s, &AppSettings::writeFailed);
        {
            // Holds the lock file beside the settings file until this block ends, when the
            // destructor releases it and the waiting writes can go through.
            QLockFile held(file + ".lock");
            QVERIFY(held.tryLock(0));
            s.setMenuBarShowsDisk(false);
            s.setRememberedSignInBrowser(QStringLiteral("firefox"));
            QCOMPARE(s.menuBarReadings().disk, false);
            QCOMPARE(d.boolValue("menuBarShowsDisk"), std::optional<bool>(false));
            // A new store reads the file itself, so it shows what is on disk, while `d` already
            // answers with the pending value.
            QVERIFY(!os::UserDefaults(file).contains("menuBarShowsDisk"));
        }
        // The macro evaluates its expression again on each try, so every try opens a new store and
        // reads the file afresh.
        QTRY_COMPARE_WITH_TIMEOUT(os::UserDefaults(file).boolValue("menuBarShowsDisk"), std::optional<bool>(false),
                                  30000);
        QTRY_COMPARE_WITH_TIMEOUT(os::UserDefaults(file).string("rememberedSignInBrowser"),
                                  std::optional<QString>("firefox"), 30000);
        // A write that had to wait for the lock is late, not failed, so the user is told nothing.
        QCOMPARE(failed.count(), 0);
    }

    // Reset treats keys in three ways: some keep their value, the grant and the remembered browser
    // are removed, and the rest are stored with explicit values.
    void resetKeepsWhatItMustAndStoresDefaults()
    {
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        // Differs from the fallback, mostCompatible, so a reset that touched this key would be
        // noticed.
        d.set("videoCompatibilityRaw", "highestQuality");
        d.set("menuBarShowsCPU", false);
        d.set("toolSetupPromptDone", true);
        d.set("downloadFolderBookmark", QByteArray("bm"));
        d.set("rememberedSignInBrowser", "firefox");
        d.set("appearanceDefaultGeneration", 1);
        d.set("didMigrateLegacyDefaults", true);
        d.set("appearance", "light");
        d.set("downloadFolderPathFallback", "/elsewhere");
        AppSettings s(d);
        s.resetToDefaults();
        QCOMPARE(d.string("videoCompatibilityRaw"), std::optional<QString>("highestQuality"));
        QCOMPARE(d.boolValue("menuBarShowsCPU"), std::optional<bool>(false));
        QCOMPARE(d.boolValue("toolSetupPromptDone"), std::optional<bool>(true));
        QVERIFY(!d.contains("downloadFolderBookmark"));
        QVERIFY(!d.contains("rememberedSignInBrowser"));
        // Reset stores its own quality choices, best and mp3_320, which aren't the p1080 and
        // mp3_256 an empty store reads as.
        QCOMPARE(d.string("defaultVideoQualityRaw"), std::optional<QString>("best"));
        QCOMPARE(d.string("defaultAudioQualityRaw"), std::optional<QString>("mp3_320"));
        QCOMPARE(d.string("defaultModeRaw"), std::optional<QString>("video"));
        QCOMPARE(d.string("appearance"), std::optional<QString>("dark"));
        // With the grant removed, the fallback path must change as well, or downloads would still
        // go to /elsewhere.
        QCOMPARE(d.string("downloadFolderPathFallback"), std::optional<QString>(home.home() + "/Downloads"));
        QCOMPARE(d.boolValue("showInDock"), std::optional<bool>(true));
        QCOMPARE(d.boolValue("policyAccepted"), std::optional<bool>(false));
        QCOMPARE(d.boolValue("safariCookiesEnabled"), std::optional<bool>(false));
        QCOMPARE(d.boolValue("playlistNumberingEnabled"), std::optional<bool>(false));
        // An empty list is stored, which differs from a missing key: that would read as
        // std::nullopt.
        QCOMPARE(d.stringArray("disabledCapabilityIDs"), std::optional<QStringList>(QStringList{}));
        // Kept at 1, so the one-time appearance default doesn't run again after a reset.
        QCOMPARE(d.integerValue("appearanceDefaultGeneration"), std::optional<qint64>(1));
        QCOMPARE(s.videoCompatibility(), VideoCompatibility::highestQuality);
    }

    void legacyCopyRunsOnceAndNeverOverwrites()
    {
        TempHome home;
        os::UserDefaults source(home.file("legacy.json")), dest(home.file("d.json"));
        source.set("defaultModeRaw", "audio");
        source.set("showInDock", false);
        source.set("downloadFolderBookmark", QByteArray("old"));
        source.set("unrelated", "x");
        // The destination's own value must win over the false in the source.
        dest.set("showInDock", true);
        AppSettings::migrateLegacyDefaults(&source, dest, QStringLiteral("org.corvane.Corvane"));
        QCOMPARE(dest.string("defaultModeRaw"), std::optional<QString>("audio"));
        QCOMPARE(dest.boolValue("showInDock"), std::optional<bool>(true));
        QCOMPARE(dest.data("downloadFolderBookmark"), std::optional<QByteArray>("old"));
        QVERIFY(!dest.contains("unrelated"));
        QCOMPARE(dest.boolValue("didMigrateLegacyDefaults"), std::optional<bool>(true));

        // Added once the flag is set. The destination has no value for this key, so the rule
        // against overwriting can't be what keeps it out.
        source.set("policyAccepted", true);
        AppSettings::migrateLegacyDefaults(&source, dest, QStringLiteral("org.corvane.Corvane"));
        QVERIFY(!dest.contains("policyAccepted")); // never again

        // Without the former domain on disk the flag is still set, once.
        os::UserDefaults fresh(home.file("fresh.json"));
        AppSettings::migrateLegacyDefaults(nullptr, fresh, QStringLiteral("org.corvane.Corvane"));
        // Comparing the whole key list shows that the flag is the only thing written.
        QCOMPARE(fresh.keys(), QStringList{"didMigrateLegacyDefaults"});
    }

    // The first-start steps write in the background; one that can't land is
    // told to the caller, and the values hold while the app runs.
    void firstStartWritesThatFailAreTold()
    {
        TempHome home;
        QFile blocker(home.file("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        os::UserDefaults d(home.file("blocker/d.json"));
        QObject context;
        int failures = 0;
        // Counts failures instead of expecting a single call, since the step stores two keys, the
        // appearance and its generation.
        const auto told = [&failures](bool written) { failures += written ? 0 : 1; };
        AppSettings::applyAppearanceDefault(d, &context, told);
        // The value is readable before the outcome of the write is known.
        QCOMPARE(d.string("appearance"), std::optional<QString>("dark"));
        QTRY_VERIFY(failures > 0);

        os::UserDefaults good(home.file("d.json"));
        int written = 0;
        AppSettings::applyAppearanceDefault(good, &context, [&written](bool ok) { written += ok ? 1 : 0; });
        QTRY_VERIFY(written > 0);
        // The first success may arrive while another write is still pending, so all must finish
        // before the file is read again.
        QVERIFY(good.waitForPendingWrites());
        os::UserDefaults reread(home.file("d.json"));
        QCOMPARE(reread.integerValue("appearanceDefaultGeneration"), std::optional<qint64>(1));
    }

    // The default replaces an earlier choice once, then leaves later ones alone. With no
    // generation stored, light becomes dark and the generation 1; light set after that survives
    // the second call.
    void appearanceDefaultAppliesOnce()
    {
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        d.set("appearance", "light");
        AppSettings::applyAppearanceDefault(d);
        QCOMPARE(d.string("appearance"), std::optional<QString>("dark"));
        QCOMPARE(d.integerValue("appearanceDefaultGeneration"), std::optional<qint64>(1));
        d.set("appearance", "light");
        AppSettings::applyAppearanceDefault(d);
        QCOMPARE(d.string("appearance"), std::optional<QString>("light"));
    }

    void staleBookmarkThatCannotBeRenewed()
    {
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        d.set("downloadFolderBookmark", QByteArray("grant"));
        AppSettings s(d);
        const QString folder = home.home() + "/Chosen";
        // The first hook resolves any grant to the chosen folder and marks it stale; the second,
        // asked for a new grant, has none to give.
        s.setBookmarkHooks({[&](const QByteArray&) {
                                return std::optional<AppSettings::BookmarkHooks::Resolved>({folder, true});
                            },
                            [](const QString&) { return std::optional<QByteArray>(); }});
        // This read does the work: it resolves the stale grant, fails to renew it, drops it and
        // keeps the folder as a plain path. The checks below look at those effects, so they must
        // follow it.
        QCOMPARE(s.downloadFolderURL(), folder);
        QVERIFY(!d.contains("downloadFolderBookmark"));
        QCOMPARE(s.downloadFolderPath(), folder);
        QCOMPARE(d.string("downloadFolderPathFallback"), std::optional<QString>(folder));
    }

    // No hooks are set here, so the grant can't be resolved. Unlike a stale one it stays stored,
    // and the folder falls back to Downloads.
    void systemBookmarksNeverResolve()
    {
        TempHome home;
        os::UserDefaults d(home.file("d.json"));
        d.set("downloadFolderBookmark", QByteArray("grant"));
        AppSettings s(d);
        QVERIFY(!s.resolveDownloadFolderBookmark());
        QVERIFY(d.contains("downloadFolderBookmark")); // left unchanged
        QCOMPARE(s.downloadFolderURL(), home.home() + "/Downloads");
    }
};

// Runs on a QCoreApplication, so no display is needed, while the waiting macros still have events
// to process.
QTEST_GUILESS_MAIN(AppSettingsTests)
#include "AppSettingsTests.moc"
