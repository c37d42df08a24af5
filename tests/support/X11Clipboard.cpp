#include "X11Clipboard.h"

#include "OS/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace X11Clipboard {
namespace {
const char* const kOwnClipboard = "--own-clipboard";
}

void useTestDisplay()
{
    const QByteArray display = qgetenv("CORVANE_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

int ownerMain(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], kOwnClipboard) != 0)
        return -1;
    QGuiApplication app(argc, argv);
    auto* data = new QMimeData;
    data->setText(QString::fromLocal8Bit(argv[2]));
    data->setData(QString::fromLatin1(os::Pasteboard::passwordManagerHintType), "secret");
    QGuiApplication::clipboard()->setMimeData(data);
    QCoreApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

QString skipReason()
{
    if (qEnvironmentVariableIsEmpty("CORVANE_TEST_DISPLAY"))
        return QStringLiteral("CORVANE_TEST_DISPLAY is not set: copying between programs needs a real X server "
                              "(scripts/test starts Xvfb for it).");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        return QStringLiteral("xclip is not installed (scripts/install-deps installs it).");
    return {};
}

Copier::~Copier()
{
    for (QProcess* child : std::as_const(m_children)) {
        child->kill();
        child->waitForFinished(3000);
        delete child;
    }
}

bool Copier::copyWithXclip(const QByteArray& text)
{
    auto* xclip = new QProcess;
    m_children.append(xclip);
    // -quiet keeps it in the foreground, serving the clipboard until it is stopped.
    xclip->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-i")});
    if (!xclip->waitForStarted(5000))
        return false;
    xclip->write(text);
    xclip->closeWriteChannel();
    return true;
}

bool Copier::copyAsSecret(const QString& text)
{
    auto* owner = new QProcess;
    m_children.append(owner);
    owner->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kOwnClipboard), text});
    return owner->waitForStarted(5000) && QTest::qWaitFor([owner] { return owner->canReadLine(); }, 10000);
}

} // namespace X11Clipboard
