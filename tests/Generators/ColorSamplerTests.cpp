// The screen colour sampler against a stand-in desktop portal on the private
// session bus that the test command starts.
#include "OS/ColorSampler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Answers PickColor the way the desktop portal does: a request handle at
// once, then the Response signal on it.
class FakeScreenshotPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    // Response 0 means success and sends the colour; another value sends an empty result map. The
    // test changes it between two picks.
    uint response = 0;
    double r = 0.25, g = 0.5, b = 0.75;

public Q_SLOTS:
    QDBusObjectPath PickColor(const QString& parentWindow, const QVariantMap& options, const QDBusMessage& message)
    {
        Q_UNUSED(parentWindow);
        // The caller's unique bus name, such as ":1.42", loses its colon and has its dots
        // replaced, giving "1_42", because a dot is not allowed in an object path. With the
        // caller's token this makes a request path the caller can work out beforehand.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // The delay lets the method reply with the handle leave before the signal. Passing this as
        // context cancels the timer if the portal is destroyed first.
        QTimer::singleShot(50, this, [this, path] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            QVariantMap results;
            if (response == 0) {
                // The colour travels as one structure of three doubles, so the values must be
                // written between begin and end to form a single argument.
                QDBusArgument color;
                color.beginStructure();
                color << r << g << b;
                color.endStructure();
                results.insert(QStringLiteral("color"), QVariant::fromValue(color));
            }
            signal << response << results;
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(path);
    }
};

class ColorSamplerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Test slots run in the order declared, so this one runs before the other claims the portal's
    // name on the bus.
    void withoutPortalAsksForStandIn();
    void portalColourAndCancel();
};

void ColorSamplerTests::withoutPortalAsksForStandIn()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus (scripts/test starts one).");
    // A running portal would answer the request, and the unavailable signal awaited below would
    // not be provoked.
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")))
        QSKIP("A real portal runs on this bus.");
    os::ColorSampler sampler;
    QSignalSpy unavailable(&sampler, &os::ColorSampler::unavailable);
    sampler.pick();
    QVERIFY(unavailable.wait(10000));
    QVERIFY(!sampler.isPicking());
}

void ColorSamplerTests::portalColourAndCancel()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("No session bus (scripts/test starts one).");
    FakeScreenshotPortal portal;
    // The object is registered before the service name, so whoever sees the name appear already
    // finds PickColor behind it.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                               QDBusConnection::ExportAllSlots));
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        QSKIP("The portal name is taken on this bus.");

    os::ColorSampler sampler;
    QSignalSpy finished(&sampler, &os::ColorSampler::finished);
    sampler.pick();
    QVERIFY(finished.wait(10000));
    const auto color = finished.first().first().value<std::optional<QColor>>();
    QVERIFY(color);
    // QColor keeps 16 bits per channel, so 0.25 comes back as 16384 / 65535, about 0.250004, and
    // needs a tolerance.
    QVERIFY(std::abs(color->redF() - 0.25) < 0.001 && std::abs(color->blueF() - 0.75) < 0.001);

    portal.response = 1; // the user pressed Escape
    sampler.pick();
    QVERIFY(finished.wait(10000));
    // The spy still holds the first pick's colour, so the cancelled one is read from the last
    // entry. Cancelling also emits finished, with an empty optional.
    QCOMPARE(finished.last().first().value<std::optional<QColor>>(), std::nullopt);
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

int main(int argc, char** argv)
{
    // The application object must exist before the tests run, since the spies' waits and the
    // portal's timer depend on its event handling.
    QGuiApplication app(argc, argv);
    ColorSamplerTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ColorSamplerTests.moc"
