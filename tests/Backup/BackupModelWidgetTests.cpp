/*
 * Drives the provider picker and the credential form as real widgets, with simulated clicks and
 * key presses, and reads back their texts, checked states and signals. Qt Test runs initTestCase
 * before the test slots, and what the picker offers depends on it: it waits until the shared
 * RcloneBackends object holds the installed rclone's backends. The filter test needs no widget and
 * compares provider ids flattened into strings. The last test saves pictures and is skipped unless
 * an environment variable names a folder.
 */
#include "Backup/UI/BackupCredentialForm.h"
#include "Backup/UI/BackupProviderPicker.h"
#include "Backup/Runs/RcloneBackends.h"

#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Turns each group into one comma-joined string, so a single comparison covers the grouping and
// the order inside a group. The query "webdav" gives one string, "webdav,nextcloud". The group's
// kind is not part of the result.
QStringList ids(const BackupProviderPicker::Groups& groups)
{
    QStringList out;
    for (const auto& [kind, providers] : groups) {
        QStringList group;
        for (const BackupProvider& p : providers)
            group << p.id;
        out << group.join(u',');
    }
    return out;
}

// Finds a button at any depth by its accessible name and returns the first match. Null means no
// such tile, which the tests use as proof that a provider is not shown. Call it again after a
// query change instead of keeping the pointer.
QAbstractButton* tile(const BackupProviderPicker& picker, const QString& name)
{
    for (QAbstractButton* b : picker.findChildren<QAbstractButton*>()) {
        if (b->accessibleName() == name)
            return b;
    }
    return nullptr;
}

// The kit's page backdrop behind the two widgets, as a page shows them.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QORTheme::paintBackdrop(p, QRectF(rect()));
    }
};

} // namespace

class BackupModelWidgetTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void filtering_data();
    void filtering();
    void pickerOffersWhatTheInstalledRcloneConnects();
    void pickerShowsMatchesAndSelection();
    void formChecksAndHandsOverValues();
    void formStartsAfreshForAnotherProvider();
    void renderForReview_data();
    void renderForReview();
};

// Qt Test calls this once before the first test, and a failure here keeps the other tests from
// running.
void BackupModelWidgetTests::initTestCase()
{
    // Pickers made later show the installed rclone's providers from the start.
    RcloneBackends::shared().ensureLoaded();
    // The macro keeps the event loop turning while it polls, so an answer that arrives later can
    // still be delivered within the 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(RcloneBackends::shared().backends().has_value(), 30000);
}

// A provider whose backend the installed rclone lacks (this Debian's has no
// iCloud Drive) is not offered; the list says which are missing and why.
void BackupModelWidgetTests::pickerOffersWhatTheInstalledRcloneConnects()
{
    // What initTestCase had the application ask the installed rclone.
    const auto backends = RcloneBackends::shared().backends();
    // A failed check returns from the test, so the dereferences below have a value to work on.
    QVERIFY(backends);
    QVERIFY(backends->contains(QStringLiteral("local")) && backends->contains(QStringLiteral("sftp")));
    // The set holds backend names, not provider ids: "drive" lets google-drive through. Of the
    // four providers that match this query in filtering_data, the two whose backends are in the
    // set remain.
    QCOMPARE(ids(BackupProviderPicker::filteredGroups(QStringLiteral("drive"),
                                                      QSet<QString>{QStringLiteral("drive"), QStringLiteral("onedrive")})),
             QStringList{QStringLiteral("google-drive,onedrive")});

    // Collected in the order of BackupProvider::all(), since the note's text is compared exactly
    // and lists the names in that order.
    QStringList missing;
    for (const BackupProvider& p : BackupProvider::all()) {
        if (!backends->contains(p.backend))
            missing << p.displayName;
    }
    BackupProviderPicker picker;
    picker.resize(560, 600);
    // Comparing two truth values checks both directions: a tile for a provider with a backend, and
    // no tile for one without.
    for (const BackupProvider& p : BackupProvider::all())
        QVERIFY2((tile(picker, p.displayName) != nullptr) == backends->contains(p.backend), qPrintable(p.displayName));
    const auto* note = picker.findChild<QLabel*>(QStringLiteral("unavailableProviders"));
    // With nothing missing the label must not exist at all, rather than be empty.
    if (missing.isEmpty()) {
        QVERIFY(!note);
    } else {
        QVERIFY(note);
        QCOMPARE(note->text(), RcloneBackends::unavailableSentence(missing));
    }
    // Fixed names test the wording whatever rclone is installed: one name takes "isn't" and "it",
    // three take commas, "and", "aren't" and "them".
    QCOMPARE(RcloneBackends::unavailableSentence({QStringLiteral("iCloud Drive")}),
             QStringLiteral("iCloud Drive isn't offered: the installed rclone has no backend for it."));
    QCOMPARE(RcloneBackends::unavailableSentence({QStringLiteral("iCloud Drive"), QStringLiteral("Proton Drive"),
                                                  QStringLiteral("Mega")}),
             QStringLiteral("iCloud Drive, Proton Drive and Mega aren't offered: the installed rclone has no backend "
                            "for them."));
}

void BackupModelWidgetTests::filtering_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("groups");
    // Taken from the full grouping instead of written out, so these two rows follow the provider
    // list when it changes.
    const QStringList all = ids(BackupProvider::groupedByAuthentication());
    QTest::newRow("spaces") << "   " << all;
    QTest::newRow("line feed only") << "\n" << all;
    // Groups without a match are left out, so no match at all is an empty list and not a list of
    // empty strings.
    QTest::newRow("no match") << "zzz" << QStringList();
    QTest::newRow("cloud") << "cloud" << QStringList({"icloud,pcloud,jottacloud", "oracle", "nextcloud"});
    // Spaces around the query are ignored.
    QTest::newRow("dropbox") << " dropbox " << QStringList({"dropbox"});
    QTest::newRow("drive") << "drive" << QStringList({"google-drive,onedrive,icloud,proton"});
    // Case is ignored and the backend counts as well as the name: wasabi and oracle are found
    // though their ids hold no "s3".
    QTest::newRow("backend s3") << "S3" << QStringList({"s3,wasabi,oracle"});
    QTest::newRow("webdav") << "webdav" << QStringList({"webdav,nextcloud"});
    QTest::newRow("without accents") << "jöttä" << QStringList({"jottacloud"});
}

void BackupModelWidgetTests::filtering()
{
    QFETCH(QString, query);
    QFETCH(QStringList, groups);
    // No backend set is passed, and the expected rows include icloud, which the installed rclone
    // may lack.
    QCOMPARE(ids(BackupProviderPicker::filteredGroups(query)), groups);
}

// Takes one picker through selection, search and clearing. The steps build on each other: the SMB
// tile clicked first must still be checked once the query hides its neighbours.
void BackupModelWidgetTests::pickerShowsMatchesAndSelection()
{
    BackupProviderPicker picker;
    picker.resize(560, 600);
    picker.show();
    QCOMPARE(BackupProviderPicker::moreCount(), 50);
    QVERIFY(picker.findChild<QWidget*>() != nullptr);
    // value(0) gives null for an empty list, so a missing button fails the next check instead of
    // crashing.
    const auto clear = picker.findChildren<QToolButton*>().value(0);
    QVERIFY(clear && clear->isHidden());

    // The spy listens before the selection is set from code, so the count of 1 after the click
    // also shows that setting it from code emits nothing.
    QSignalSpy chosen(&picker, &BackupProviderPicker::selectedProviderIDChanged);
    picker.setSelectedProviderID(QStringLiteral("sftp"));
    QVERIFY(tile(picker, QStringLiteral("SFTP"))->isChecked());
    QTest::mouseClick(tile(picker, QStringLiteral("SMB")), Qt::LeftButton);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("smb"));
    QVERIFY(!tile(picker, QStringLiteral("SFTP"))->isChecked());
    QVERIFY(tile(picker, QStringLiteral("SMB"))->isChecked());
    QCOMPARE(tile(picker, QStringLiteral("SMB"))->toolTip(), QStringLiteral("Back up to SMB"));

    // The +50 tile stays at the end of the server group while a query is active.
    picker.setQuery(QStringLiteral("smb"));
    QVERIFY(!clear->isHidden());
    QCOMPARE(clear->accessibleName(), QStringLiteral("Clear search"));
    QVERIFY(tile(picker, QStringLiteral("SMB"))->isChecked());
    QVERIFY(!tile(picker, QStringLiteral("SFTP")));
    QVERIFY(!tile(picker, QStringLiteral("Dropbox")));
    // Searched among all widgets, because tile() looks at buttons only.
    bool more = false;
    for (QWidget* w : picker.findChildren<QWidget*>())
        more = more || w->accessibleName() == QLatin1String("+50 more");
    QVERIFY(more);

    picker.setQuery(QStringLiteral("zzz"));
    bool message = false;
    for (QLabel* l : picker.findChildren<QLabel*>())
        message = message || l->text() == QStringLiteral("No service matches \u201Czzz\u201D.");
    QVERIFY(message);
    // The button can be clicked because the query is not empty. Dropbox, absent under "smb", must
    // be back afterwards.
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(picker.query(), QString());
    QVERIFY(tile(picker, QStringLiteral("Dropbox")));
}

void BackupModelWidgetTests::formChecksAndHandsOverValues()
{
    BackupCredentialForm form;
    form.resize(420, 460);
    form.setProvider(*BackupProvider::provider(QStringLiteral("sftp")));
    form.show();
    QAbstractButton* connectButton = form.connectButton();
    QCOMPARE(form.input(QStringLiteral("port"))->text(), QStringLiteral("22"));
    QVERIFY(!connectButton->isEnabled());
    QCOMPARE(form.input(QStringLiteral("pass"))->echoMode(), QLineEdit::Password);

    // The blanks around host and password are there for the comparison below: the host loses them,
    // the password keeps them.
    QTest::keyClicks(form.input(QStringLiteral("host")), QStringLiteral(" server.example.com "));
    QTest::keyClicks(form.input(QStringLiteral("user")), QStringLiteral("   "));
    QTest::keyClicks(form.input(QStringLiteral("pass")), QStringLiteral(" secret "));
    QVERIFY(!connectButton->isEnabled()); // a user name of spaces is not a user name
    // Without this the three spaces would stay in front of "bob".
    form.input(QStringLiteral("user"))->clear();
    QTest::keyClicks(form.input(QStringLiteral("user")), QStringLiteral("bob"));
    // Emptying the port leaves the button enabled, so the port is optional, and its key is then
    // missing from the values handed over.
    form.input(QStringLiteral("port"))->selectAll();
    QTest::keyClick(form.input(QStringLiteral("port")), Qt::Key_Backspace);
    QVERIFY(connectButton->isEnabled());

    QSignalSpy spy(&form, &BackupCredentialForm::connectRequested);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    const auto values = spy.at(0).at(0).value<QMap<QString, QString>>();
    QCOMPARE(values, (QMap<QString, QString>{{"host", "server.example.com"}, {"user", "bob"}, {"pass", " secret "}}));

    // All needed fields are still filled, so it is the connecting state alone that disables the
    // button.
    form.setConnecting(true);
    QCOMPARE(connectButton->text(), QStringLiteral("Connecting\u2026"));
    QVERIFY(!connectButton->isEnabled());
    form.setConnecting(false);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
}

void BackupModelWidgetTests::formStartsAfreshForAnotherProvider()
{
    BackupCredentialForm form;
    form.setProvider(*BackupProvider::provider(QStringLiteral("sftp")));
    // Both providers have a host field, so a value carried over from SFTP would show up in the SMB
    // form.
    form.setValue(QStringLiteral("host"), QStringLiteral("server"));
    form.setProvider(*BackupProvider::provider(QStringLiteral("smb")));
    // Empty fields are left out of the values, which leaves the prefilled domain.
    QCOMPARE(form.values(), (QMap<QString, QString>{{"domain", "WORKGROUP"}}));
    QCOMPARE(form.input(QStringLiteral("host"))->text(), QString());
    QCOMPARE(form.input(QStringLiteral("domain"))->text(), QStringLiteral("WORKGROUP"));
    bool note = false;
    for (QLabel* l : form.findChildren<QLabel*>())
        note = note || l->text() == QStringLiteral("Saved encrypted on this computer, unlocked by your keyring. Nothing is sent anywhere except SMB.");
    QVERIFY(note);
    // A sign-in provider has no fields.
    form.setProvider(*BackupProvider::provider(QStringLiteral("dropbox")));
    QVERIFY(!form.input(QStringLiteral("host")));
    QVERIFY(form.connectButton()->isEnabled());
}

void BackupModelWidgetTests::renderForReview_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Renders the picker beside the form into BACKUP_SCREENS, for a person to look at.
void BackupModelWidgetTests::renderForReview()
{
    QFETCH(bool, dark);
    const QString folder = qEnvironmentVariable("BACKUP_SCREENS");
    // Skips before the appearance is overridden, so a skipped run changes nothing.
    if (folder.isEmpty())
        QSKIP("BACKUP_SCREENS names no folder to render into");
    // Set before the widgets are made, so they are built in the requested scheme.
    QORAppearanceState::instance().setOverride(dark ? QORColorScheme::dark : QORColorScheme::light);
    Backdrop page;
    // The page owns the layout and both widgets and deletes them when it goes out of scope.
    auto* row = new QHBoxLayout(&page);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(24);
    auto* picker = new BackupProviderPicker(&page);
    picker->setSelectedProviderID(QStringLiteral("sftp"));
    auto* form = new BackupCredentialForm(&page);
    form->setProvider(*BackupProvider::provider(QStringLiteral("sftp")));
    form->setValue(QStringLiteral("host"), QStringLiteral("nas.local"));
    form->setFixedWidth(300);
    row->addWidget(picker, 1);
    row->addWidget(form, 0, Qt::AlignTop);
    page.resize(900, 560);
    page.show();
    QVERIFY(page.grab().save(folder + (dark ? QStringLiteral("/backup-credentials-dark.png") : QStringLiteral("/backup-credentials.png"))));
    // The override is shared by the whole process, so it is lifted once the picture is saved.
    QORAppearanceState::instance().setOverride(std::nullopt);
}

// Creates the QApplication that widgets need. The include below brings in the code moc generates
// for a Q_OBJECT class declared in a source file.
QTEST_MAIN(BackupModelWidgetTests)
#include "BackupModelWidgetTests.moc"
