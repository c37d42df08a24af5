// The file choosers every page opens: where they start, and what they give
// back for names typed into them.
#include "SharedUI/QORDialogs.h"
#include "TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using Place = QORDialogs::FileChooser::Place;

// Runs `act` on the chooser the next call opens, once it is up.
void onNextChooser(std::function<void(QFileDialog&)> act)
{
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(*dialog);
    });
}

// Where a chooser of `place` opens; it is cancelled there.
QString openedIn(Place place)
{
    QString folder;
    onNextChooser([&folder](QFileDialog& dialog) {
        folder = dialog.directory().absolutePath();
        dialog.reject();
    });
    const QStringList chosen = QORDialogs::choose(nullptr, {.kind = QORDialogs::FileChooser::Kind::openFile, .place = place});
    if (!chosen.isEmpty())
        return QStringLiteral("(accepted)");
    return folder;
}

// Types `names` into the chooser's name field and accepts it.
void typeAndAccept(QFileDialog& dialog, const QString& names)
{
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field);
    field->setText(names);
    QMetaObject::invokeMethod(&dialog, "accept");
    // Refused (a name that isn't there): closed anyway, so the test goes on.
    if (dialog.isVisible()) {
        dialog.reject();
        QFAIL("the chooser refused the typed names");
    }
}

} // namespace

class KitDialogTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        for (const char* folder : {"Videos/Trips", "Pictures", "Documents", "Elsewhere"})
            QVERIFY(QDir().mkpath(m_home->file(QString::fromLatin1(folder))));
        // Started from some other folder, as from a terminal or a launcher.
        m_startedFrom = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_home->file(QStringLiteral("Elsewhere"))));
    }
    void cleanup()
    {
        QDir::setCurrent(m_startedFrom);
        m_home.reset();
    }

    // A chooser that names no folder opens in the one its page is about, or
    // Home, never in the folder the program was started from; once a folder
    // was chosen there, the next chooser of that kind opens where it was left.
    void choosersStartWhereTheirPageBelongs()
    {
        const QString home = m_home->home();
        QCOMPARE(openedIn(Place::videos), home + QStringLiteral("/Videos"));
        QCOMPARE(openedIn(Place::pictures), home + QStringLiteral("/Pictures"));
        QCOMPARE(openedIn(Place::documents), home + QStringLiteral("/Documents"));
        QCOMPARE(openedIn(Place::home), home);
        QCOMPARE(openedIn(Place::music), home); // an account without Music

        const QString trip = m_home->write(QStringLiteral("Videos/Trips/coast.mp4"), "v");
        onNextChooser([trip](QFileDialog& dialog) { typeAndAccept(dialog, trip); });
        QCOMPARE(QORDialogs::choose(nullptr, {.kind = QORDialogs::FileChooser::Kind::openFile, .place = Place::videos}),
                 QStringList{trip});
        QCOMPARE(openedIn(Place::videos), home + QStringLiteral("/Videos/Trips"));
        QCOMPARE(openedIn(Place::pictures), home + QStringLiteral("/Pictures"));
    }

    // Names typed into a chooser that takes several files all count, however
    // the page asks for them.
    void typedNamesAllCount()
    {
        const QString a = m_home->write(QStringLiteral("Documents/a.pdf"), "%PDF-1.4");
        const QString b = m_home->write(QStringLiteral("Documents/b.pdf"), "%PDF-1.4");
        const QORDialogs::FileChooser chooser{.kind = QORDialogs::FileChooser::Kind::openFiles,
                                              .nameFilters = {QStringLiteral("PDF documents (*.pdf)")},
                                              .place = Place::documents};
        const QString typed = u'"' + a + QStringLiteral("\" \"") + b + u'"';
        onNextChooser([typed](QFileDialog& dialog) { typeAndAccept(dialog, typed); });
        QCOMPARE(QORDialogs::chooseUrls(nullptr, chooser), (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
        onNextChooser([typed](QFileDialog& dialog) { typeAndAccept(dialog, typed); });
        QCOMPARE(QORDialogs::choose(nullptr, chooser), (QStringList{a, b}));
    }

private:
    std::unique_ptr<TempHome> m_home;
    QString m_startedFrom;
};

QTEST_MAIN(KitDialogTests)
#include "KitDialogTests.moc"
