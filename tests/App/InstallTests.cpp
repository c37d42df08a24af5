#include "Backup/Runs/BackupScheduler.h"
#include "OS/ChildProcess.h"
#include "ModuleFolders.h"
#include "OS/LoginItem.h"
#include "OS/ModuleLoader.h"
#include "OS/Paths.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

// `cmake --install` into a temporary prefix, then what a desktop and the
// schedules see of that installation.
class InstallTests : public QObject {
    Q_OBJECT

    static os::ChildResult runTool(const QString& program, const QStringList& arguments)
    {
        os::ChildSpec spec;
        spec.program = program;
        spec.arguments = arguments;
        spec.mergeChannels = true;
        spec.timeLimitMs = 240000;
        return os::ChildProcess::run(spec);
    }

    static QString readText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void installedTreeValidatesAndIsWhatSchedulesStart()
    {
        TempHome home;
        // Spaces and a percent sign in the prefix must survive the desktop
        // entry's quoting.
        QTemporaryDir root;
        const QString prefix = root.path() + QStringLiteral("/my 100% apps");
        const QString buildRoot = qEnvironmentVariable("CORVANE_BUILD_ROOT");
        QVERIFY(!buildRoot.isEmpty());
        const auto installed = runTool(QStringLiteral("cmake"),
                                       {QStringLiteral("--install"), buildRoot, QStringLiteral("--prefix"), prefix});
        QVERIFY2(installed.succeeded(), installed.standardOutput.constData());

        const QString id = QStringLiteral("org.corvane.Corvane");
        const QString program = prefix + QStringLiteral("/bin/corvane");
        const QString entry = prefix + QStringLiteral("/share/applications/") + id + QStringLiteral(".desktop");
        const QString metainfo = prefix + QStringLiteral("/share/metainfo/") + id + QStringLiteral(".metainfo.xml");
        QVERIFY(QFileInfo(program).isExecutable());
        for (const QString& icon : {QStringLiteral("scalable/apps/%1.svg"), QStringLiteral("16x16/apps/%1.png"),
                                    QStringLiteral("48x48/apps/%1.png"), QStringLiteral("256x256/apps/%1.png")})
            QVERIFY2(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/") + icon.arg(id)), qPrintable(icon));

        // Both validators accept what was installed, without warnings.
        const auto desktop = runTool(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(desktop.succeeded() && desktop.standardOutput.trimmed().isEmpty(),
                 desktop.standardOutput.constData());
        const auto appstream = runTool(QStringLiteral("appstreamcli"),
                                       {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(appstream.succeeded(), appstream.standardOutput.constData());

        // The menu entry starts this installation's program by its full path.
        const QString text = readText(entry);
        QVERIFY2(text.contains(QStringLiteral("Exec=\"") + root.path() + QStringLiteral("/my 100%% apps/bin/corvane\"\n")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nIcon=") + id + u'\n'));
        // A dock matches the window to this entry by the window's class.
        QVERIFY(text.contains(QStringLiteral("\nStartupWMClass=Corvane\n")));

        // The installed program runs (its libraries are found where they were installed).
        const auto usage = runTool(program, {QStringLiteral("--backup-nothing")});
        QVERIFY2(usage.started && !usage.crashed && usage.standardOutput.contains("usage:"),
                 usage.standardOutput.constData());

        // Every library the installed program or one of its modules loads is
        // named in its Notices. The modules sit where the program looks for them.
        const QString notices = readText(prefix + QStringLiteral("/share/doc/corvane/Notices.txt"));
        QVERIFY(!notices.isEmpty());
        QVERIFY(QFile::exists(prefix + QStringLiteral("/share/doc/corvane/Licence.txt")));
        const QString moduleFolder = QDir::cleanPath(prefix + QStringLiteral("/bin/") + QString::fromUtf8(build::moduleFolderFromProgram));
        QStringList linkers{program};
        for (const QString& name : {QStringLiteral("ocr"), QStringLiteral("heif"), QStringLiteral("qr"), QStringLiteral("pdf"),
                                    QStringLiteral("pulse"), QStringLiteral("tag"), QStringLiteral("exif"),
                                    QStringLiteral("keyring"), QStringLiteral("net")}) {
            const QString module = moduleFolder + u'/' + os::ModuleLoader::fileName(name);
            QVERIFY2(QFileInfo(module).isFile(), qPrintable(module));
            linkers << module;
        }
        QCOMPARE(QDir(moduleFolder).entryList({QStringLiteral("libcorvane-*.so")}, QDir::Files).size(), linkers.size() - 1);
        QByteArray lddOutput;
        for (const QString& linker : linkers) {
            const auto linked = runTool(QStringLiteral("ldd"), {linker});
            QVERIFY2(linked.succeeded(), linked.standardOutput.constData());
            lddOutput += linked.standardOutput;
        }
        QStringList unnamed;
        for (const QByteArray& line : lddOutput.split('\n')) {
            const QString soname = QString::fromUtf8(line.trimmed().split(' ').value(0));
            const QString base = soname.section(u'/', -1).section(QStringLiteral(".so"), 0, 0);
            if (base.isEmpty() || base.startsWith(QLatin1String("linux-vdso")) || base.startsWith(QLatin1String("libcorvane")))
                continue;
            // The sanitizer runtimes come with a build for checking only
            // (-DCORVANE_SANITIZE=ON), which is never given to anyone.
            if (base == QLatin1String("libasan") || base == QLatin1String("libubsan"))
                continue;
            // A library whose file name carries its version ("libpulsecommon-16.1")
            // may be named without it.
            const auto isNamed = [&notices](const QString& name) {
                return notices.contains(QRegularExpression(QStringLiteral("[(, ]") + QRegularExpression::escape(name)
                                                           + QStringLiteral("[,)]")));
            };
            QString unversioned = base;
            unversioned.remove(QRegularExpression(QStringLiteral("-[0-9.]+$")));
            if (!isNamed(base) && !isNamed(unversioned) && !unnamed.contains(base))
                unnamed << base;
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("not in Notices: ") + unnamed.join(QStringLiteral(", "))));

        // No program or library, installed or in the build folder, looks for
        // the libraries it needs in the folder it was started from: the
        // loader reads an empty or relative run path entry that way.
        QStringList binaries = linkers;
        binaries << qEnvironmentVariable("CORVANE_BINARY");
        for (const QString& folder : {buildRoot + QStringLiteral("/src"), buildRoot + QStringLiteral("/modules")}) {
            for (const QString& name : QDir(folder).entryList({QStringLiteral("*.so")}, QDir::Files))
                binaries << folder + u'/' + name;
        }
        for (const QString& binary : binaries) {
            const auto dynamic = runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
            QVERIFY2(dynamic.succeeded(), dynamic.standardOutput.constData());
            static const QRegularExpression runPath(QStringLiteral("Library (?:runpath|rpath): \\[(.*)\\]"));
            const auto found = runPath.match(QString::fromUtf8(dynamic.standardOutput));
            if (!found.hasMatch())
                continue;
            for (const QString& entry : found.captured(1).split(u':'))
                QVERIFY2(entry.startsWith(u'/') || entry.startsWith(QLatin1String("$ORIGIN")),
                         qPrintable(binary + QStringLiteral(": run path ") + found.captured(1)));
        }

        // Started from there, that program is the one schedules and login name;
        // started from the build folder with no installed copy, none is.
        const QString elsewhere = root.path() + QStringLiteral("/none/bin/corvane");
        QCOMPARE(os::Paths::installedProgram(program, home.home(), elsewhere), std::optional(program));
        const QString buildProgram = qEnvironmentVariable("CORVANE_BINARY");
        QCOMPARE(os::Paths::installedProgram(buildProgram, home.home(), elsewhere), std::nullopt);
        QCOMPARE(os::Paths::installedProgram(buildProgram, home.home(), program), std::optional(program));

        const QUuid job = QUuid::createUuid();
        const BackupSchedule daily{BackupSchedule::Frequency::daily, 9, 5, 1};
        const auto viaProgram = BackupScheduler::unitText(job, daily, program);
        QVERIFY(viaProgram);
        QVERIFY2(viaProgram->service.startsWith(QStringLiteral("# Started by the installed program ") + program + u'\n'),
                 qPrintable(viaProgram->service));
        // In the unit a percent sign is written twice.
        QString unitProgram = program;
        unitProgram.replace(u'%', QStringLiteral("%%"));
        QVERIFY2(viaProgram->service.contains(QStringLiteral("ExecStart=\"") + unitProgram
                                              + QStringLiteral("\" \"--backup-run-scheduled\"")),
                 qPrintable(viaProgram->service));
        const auto viaBash = BackupScheduler::unitText(job, daily, std::nullopt);
        QVERIFY(viaBash);
        QVERIFY2(viaBash->service.startsWith(QStringLiteral("# No installed program was found: bash runs the runner")),
                 qPrintable(viaBash->service));
        QVERIFY(!viaBash->service.contains(program));

        const QString login = QString::fromUtf8(os::LoginItem::desktopEntry(program));
        QVERIFY2(login.startsWith(QStringLiteral("# Starts the installed program ") + program + u'\n'), qPrintable(login));
        QVERIFY(login.contains(QStringLiteral("Exec=\"") + root.path() + QStringLiteral("/my 100%% apps/bin/corvane\"\n")));
        const QString buildLogin = QString::fromUtf8(os::LoginItem::desktopEntry(buildProgram));
        QVERIFY2(buildLogin.startsWith(QStringLiteral("# No installed program was found: starts the copy at ")),
                 qPrintable(buildLogin));

        // The autostart entry is a valid desktop entry too.
        const QString autostart = home.write(QStringLiteral("autostart-check/") + id + QStringLiteral(".desktop"),
                                             os::LoginItem::desktopEntry(program));
        const auto autostartCheck = runTool(QStringLiteral("desktop-file-validate"), {autostart});
        QVERIFY2(autostartCheck.succeeded() && autostartCheck.standardOutput.trimmed().isEmpty(),
                 autostartCheck.standardOutput.constData());
    }
};

QTEST_GUILESS_MAIN(InstallTests)
#include "InstallTests.moc"
