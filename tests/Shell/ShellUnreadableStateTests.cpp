// The windowed application started over stored state it cannot read: a
// settings file cut off mid-way and a clipboard history holding garbage.
// Each is kept, and the window says once, in one notice, what could not be
// read and where its copy is.
#include "Shell/CorvaneApp.h"
#include "OS/Paths.h"
#include "OS/UserDefaults.h"
#include "TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QMessageBox*> shownNotices()
{
    QList<QMessageBox*> shown;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->objectName() == QLatin1String("unreadableStateNotice") && box->isVisible())
            shown << box;
    }
    return shown;
}
} // namespace

class ShellUnreadableStateTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreadableStateIsKeptAndToldOnce()
    {
        const QString settings = os::UserDefaults::standardFilePath();
        const QByteArray cut = "{\n  \"policyAccepted\" : true,\n  \"qorBackupJobs\" : {\n    \"$data\" : \"W3si";
        QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(cut) == cut.size());
        file.close();
        const QString history = os::Paths::applicationSupport() + QStringLiteral("/clipboard-history.json");
        QVERIFY(QDir().mkpath(os::Paths::applicationSupport()));
        QFile garbage(history);
        QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write("garbage") == 7);
        garbage.close();

        CorvaneApp app;
        app.showMainWindow();
        QTRY_COMPARE_WITH_TIMEOUT(shownNotices().size(), 1, 30000);
        const QString text = shownNotices().first()->text();

        // The settings file's copy holds the bytes that could not be read.
        const QStringList copies =
            QDir(QFileInfo(settings).absolutePath()).entryList({QStringLiteral("defaults.json.unreadable-*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = QFileInfo(settings).absolutePath() + QLatin1Char('/') + copies.first();
        QCOMPARE(readAll(copy), cut);
        const QString keptHistory = os::Paths::applicationSupport() + QStringLiteral("/clipboard-history.unreadable.json");
        QCOMPARE(readAll(keptHistory), QByteArray("garbage"));
        QCOMPARE(text, QStringLiteral("Corvane couldn't read its settings file “%1”, so it started with the default "
                                      "settings and without the backup jobs kept there. A copy of it was kept as “%2”."
                                      "\n\nThe clipboard history couldn’t be read, so it starts empty. The file was "
                                      "kept as “%3”.")
                           .arg(settings, copy, keptHistory));
        shownNotices().first()->close();
        QTRY_VERIFY(shownNotices().isEmpty());
        // Once: showing the window again tells nothing more.
        app.showMainWindow();
        QCoreApplication::processEvents();
        QVERIFY(shownNotices().isEmpty());
        QVERIFY(os::UserDefaults::standard().waitForPendingWrites());
    }

private:
    TempHome m_home;
};

QTEST_MAIN(ShellUnreadableStateTests)
#include "ShellUnreadableStateTests.moc"
