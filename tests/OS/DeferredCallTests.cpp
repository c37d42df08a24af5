#include "OS/DeferredCall.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

class DeferredCallTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void burstRunsOnceOnTheNextTurn()
    {
        QObject context;
        int runs = 0;
        os::DeferredCall call(&context, [&runs] { ++runs; });
        for (int i = 0; i < 5; ++i)
            call.request();
        QCOMPARE(runs, 0); // never inside the caller's own turn
        QVERIFY(call.isPending());
        QTRY_COMPARE(runs, 1);
        QVERIFY(!call.isPending());
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);

        // Asked again after it ran: runs again.
        call.request();
        QTRY_COMPARE(runs, 2);
    }

    void nothingRunsOnceTheContextIsGone()
    {
        // The page that owns the call is deleted while a redraw is pending.
        struct Page : QObject {
            int* runs;
            os::DeferredCall refresh{this, [this] { ++*runs; }};
            explicit Page(int* counter) : runs(counter) {}
        };
        int runs = 0;
        auto page = std::make_unique<Page>(&runs);
        page->refresh.request();
        page.reset();
        QTest::qWait(50);
        QCOMPARE(runs, 0);
    }
};

QTEST_GUILESS_MAIN(DeferredCallTests)
#include "DeferredCallTests.moc"
