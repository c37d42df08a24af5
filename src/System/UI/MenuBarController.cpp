#include "System/UI/MenuBarController.h"

#include "App/AppSettings.h"
#include "App/Format/QORFormat.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Runs/RcloneService.h"
#include "Downloads/ClipboardDownloadWatcher.h"
#include "Downloads/FileDownloadManager.h"
#include "OS/FutureCall.h"
#include "OS/Notifications.h"
#include "OS/Paths.h"
#include "OS/ProcessHandle.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORPlacement.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "System/RcloneRunControl.h"
#include "System/MenuBarBackupStatus.h"
#include "System/ProcessSampler.h"
#include "System/TelemetryHub.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace {

const QString kTrayToolTip = QStringLiteral("Corvane — live system status");
constexpr int kRowCount = 5;
const QString kThreeSpaces = QStringLiteral("   ");

// The colour of each kind of title piece: the value colours by severity,
// the primary text colour for neutral values, the secondary one for labels.
QColor kindColor(const StatusSegment::Kind& kind)
{
    if (kind.isLabel())
        return QORTheme::textSecondary().color();
    switch (kind.severity) {
    case StatusSeverity::green:
        return QORTheme::success().color();
    case StatusSeverity::amber:
        return QORTheme::warning().color();
    case StatusSeverity::red:
        return QORTheme::danger().color();
    case StatusSeverity::neutral:
        break;
    }
    return QORTheme::textPrimary().color();
}

int rank(StatusSeverity severity)
{
    switch (severity) {
    case StatusSeverity::green:
        return 1;
    case StatusSeverity::amber:
        return 2;
    case StatusSeverity::red:
        return 3;
    case StatusSeverity::neutral:
        break;
    }
    return 0;
}

QString familySuffix(const ProcessFamily& family)
{
    return family.members.size() >= 2 ? QStringLiteral(" · %1").arg(family.members.size()) : QString();
}

QString memberSignature(const std::vector<ProcessSample>& members)
{
    QStringList parts;
    for (const ProcessSample& m : members)
        parts << QStringLiteral("%1@%2").arg(m.pid).arg(m.startTicks);
    return parts.join(QLatin1Char(','));
}

// Takes the handles now, so what is confirmed later reaches these very processes.
std::vector<os::ProcessHandle> handlesFor(const std::vector<ProcessSample>& samples)
{
    std::vector<os::ProcessHandle> handles;
    for (const ProcessSample& s : samples) {
        if (auto handle = os::ProcessHandle::open(s.pid, s.startTicks))
            handles.push_back(std::move(*handle));
    }
    return handles;
}

} // namespace

MenuBarController::Sources MenuBarController::Sources::live()
{
    // Never destroyed: a /proc walk may still run while the process exits.
    static auto* sampler = new ProcessSampler;
    Sources s;
    s.hub = &TelemetryHub::shared();
    s.settings = &AppSettings::shared();
    s.downloads = &FileDownloadManager::shared();
    s.clipboard = &ClipboardDownloadWatcher::shared();
    s.backups = &BackupJobStore::shared();
    static auto* runs = new RcloneRunControl(RcloneService::shared());
    s.runs = runs;
    s.processes = sampler;
    // The hub's reading, so the tray shows the same free space as the window.
    s.storage = [] { return TelemetryHub::shared().homeStorage(); };
    s.ownPid = qint32(::getpid());
    s.uid = quint32(::getuid());
    s.processorCount = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    return s;
}

MenuBarController::MenuBarController(Sources sources, Handlers handlers, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_handlers(std::move(handlers))
{
    buildMenu();
    subscribe();
}

MenuBarController::~MenuBarController()
{
    if (m_tray)
        m_tray->hide();
}

void MenuBarController::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    m_menu->setTitle(QStringLiteral("Status"));
    const auto textLine = [this] {
        QAction* a = m_menu->addAction(QString());
        a->setEnabled(false);
        return a;
    };
    m_cpuItem = textLine();
    m_ramItem = textLine();
    m_diskItem = textLine();
    m_networkItem = textLine();
    m_menu->addSeparator();
    const auto rows = [this](const QString& heading, QList<QMenu*>& list) {
        m_menu->addAction(heading)->setEnabled(false);
        for (int i = 0; i < kRowCount; ++i) {
            auto* row = new QMenu(m_menu.get());
            m_menu->addMenu(row);
            row->menuAction()->setVisible(false);
            list.append(row);
        }
    };
    rows(QStringLiteral("Top CPU"), m_cpuRows);
    rows(QStringLiteral("Top Memory"), m_memoryRows);
    m_menu->addSeparator();
    m_detectedItem = m_menu->addAction(QString(), this, &MenuBarController::acceptDetectedDownload);
    m_detectedItem->setVisible(false);
    m_downloadsItem = textLine();
    m_downloadsItem->setVisible(false);
    m_menu->addSeparator();
    m_backupStatusItem = textLine();
    m_backupActionItem = m_menu->addAction(QString(), this, &MenuBarController::runBackupNow);
    m_menu->addSeparator();
    const auto command = [this](const QString& title, const QKeySequence& key, auto slot) {
        QAction* a = m_menu->addAction(title, this, slot);
        a->setShortcut(key);
        // Shown as a hint; only active while the menu itself has the keyboard.
        a->setShortcutContext(Qt::WidgetShortcut);
        return a;
    };
    // No key: Ctrl+O is the window's File › Open.
    command(QStringLiteral("Open Corvane"), QKeySequence(), &MenuBarController::openApp);
    command(QStringLiteral("Check for Updates…"), QKeySequence(), [this] {
        if (m_handlers.checkForUpdates)
            m_handlers.checkForUpdates();
    });
    command(QStringLiteral("Settings…"), QKeySequence(QStringLiteral("Ctrl+,")), &MenuBarController::openSettings);
    m_menu->addSeparator();
    command(QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [this] {
        if (m_handlers.quit)
            m_handlers.quit();
    });
    reserveRowWidth();
    connect(m_menu.get(), &QMenu::aboutToShow, this, &MenuBarController::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &MenuBarController::menuDidClose);

    m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(paintIcon(StatusSeverity::neutral, 0));
    m_tray->setToolTip(kTrayToolTip);
    m_tray->setContextMenu(m_menu.get());
    // A left click opens the same menu, as a status item does.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
            return;
        const QRect icon = m_tray->geometry();
        m_anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1));
        // The tray opens its context menu itself; it is placed again once
        // its rows are filled.
        if (reason == QSystemTrayIcon::Context)
            return;
        m_menu->ensurePolished();
        const QScreen* screen = QGuiApplication::screenAt(m_anchor->center());
        const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), m_menu->size());
        m_menu->popup(QORPlacement::popupPosition(m_menu->sizeHint(), *m_anchor, area));
    });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

void MenuBarController::subscribe()
{
    if (m_sources.hub) {
        connect(m_sources.hub, &TelemetryHub::snapshotChanged, this, &MenuBarController::refresh);
        connect(m_sources.hub, &TelemetryHub::homeStorageChanged, this, [this] {
            // The hub publishes only readings that look different, so the
            // title takes the new free space now rather than with the next.
            m_storageRefreshCounter = 0;
            refreshTitle(m_sources.hub->snapshot());
            if (m_menuOpen)
                refreshReadingLines(m_sources.hub->snapshot());
        });
        refreshTitle(m_sources.hub->snapshot());
        // Readings are taken while the open menu lists them or the icon in
        // the tray shows them (its colour and tooltip). The open menu takes
        // every sample: its process rows are sampled again with each.
        m_sources.hub->addViewer(m_menu.get(), false, TelemetryHub::Follows::everySample);
        followTrayReadings();
    }
    const auto titleNow = [this] {
        refreshTitle(m_sources.hub ? m_sources.hub->snapshot() : TelemetrySnapshot{});
        if (m_menuOpen)
            refreshDownloadLines();
        followTrayReadings();
    };
    if (m_sources.downloads)
        connect(m_sources.downloads, &FileDownloadManager::itemsChanged, this, titleNow);
    if (m_sources.settings)
        connect(m_sources.settings, &AppSettings::changed, this, titleNow, Qt::QueuedConnection);
    if (m_sources.clipboard) {
        connect(m_sources.clipboard, &ClipboardDownloadWatcher::detectedURLChanged, this, [this] {
            if (m_menuOpen)
                refreshDownloadLines();
        });
    }
    if (m_sources.backups) {
        const auto backupLines = [this] {
            if (m_menuOpen)
                refreshBackupLines();
        };
        connect(m_sources.backups, &BackupJobStore::jobsChanged, this, backupLines);
        connect(m_sources.backups, &BackupJobStore::outcomesChanged, this, backupLines);
    }
    if (m_sources.runs) {
        connect(m_sources.runs, &BackupRunControl::changed, this, [this] {
            if (m_menuOpen)
                refreshBackupLines();
        });
    }
}

void MenuBarController::followTrayReadings()
{
    if (!m_sources.hub || !m_tray)
        return;
    bool showsReadings = true;
    if (m_sources.settings) {
        const AppSettings& s = *m_sources.settings;
        showsReadings = s.menuBarShowsCPU() || s.menuBarShowsRAM() || s.menuBarShowsDisk() || s.menuBarShowsNetwork();
    }
    m_sources.hub->setViewerShown(m_tray, showsReadings && isTrayShown());
}

bool MenuBarController::isTrayShown() const
{
    return m_tray && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QString MenuBarController::toolTip() const
{
    makeTitleIfStale();
    return m_tray ? m_tray->toolTip() : QString();
}

void MenuBarController::refresh(const TelemetrySnapshot& snapshot)
{
    if (m_menuOpen)
        refreshBackupLines();
    refreshTitle(snapshot);
    if (m_menuOpen) {
        refreshReadingLines(snapshot);
        startProcessRefresh();
    }
}

StatusSeverity MenuBarController::worstSeverity(const QList<StatusSegment>& segments)
{
    StatusSeverity worst = StatusSeverity::neutral;
    for (const StatusSegment& s : segments) {
        if (!s.kind.isLabel() && rank(s.kind.severity) > rank(worst))
            worst = s.kind.severity;
    }
    return worst;
}

QIcon MenuBarController::paintIcon(StatusSeverity severity, int downloads)
{
    // A gauge on a rounded tile in the colour of the worst reading; a dot
    // marks downloads in progress.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF tile = QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(tile, size * 0.22, size * 0.22);
        p.fillPath(path, kindColor(StatusSegment::Kind::value(severity)));
        const qreal inset = size * 0.16;
        QORSymbol::paint(p, tile.adjusted(inset, inset, -inset, -inset), QStringLiteral("gauge"), Qt::white);
        if (downloads > 0) {
            const qreal d = size * 0.38;
            const QRectF dot(size - d, size - d, d, d);
            p.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
            p.setBrush(QORTheme::accent().color());
            p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void MenuBarController::refreshTitle(const TelemetrySnapshot& snapshot)
{
    if (!m_tray)
        return;
    if (!m_cachedStorage || m_storageRefreshCounter < 1) {
        m_cachedStorage = m_sources.storage ? m_sources.storage() : std::nullopt;
        m_storageRefreshCounter = 10;
    }
    --m_storageRefreshCounter;
    m_titleSnapshot = snapshot;
    // Where the desktop has no tray the icon is never shown (buildMenu shows
    // it only where there is one), so nobody sees the title: it is made when
    // asked for rather than on every reading.
    m_titleStale = true;
    if (m_tray->isVisible())
        makeTitle();
}

void MenuBarController::makeTitle() const
{
    m_titleStale = false;
    StatusSegment::Readings readings;
    if (m_sources.settings) {
        readings.cpu = m_sources.settings->menuBarShowsCPU();
        readings.ram = m_sources.settings->menuBarShowsRAM();
        readings.disk = m_sources.settings->menuBarShowsDisk();
        readings.network = m_sources.settings->menuBarShowsNetwork();
    }
    QList<StatusSegment> segments = StatusSegment::segments(m_titleSnapshot, m_cachedStorage, readings);
    const int downloads = m_sources.downloads ? m_sources.downloads->activeItems() : 0;
    if (downloads >= 1) {
        if (!segments.isEmpty())
            segments.append({QStringLiteral("  "), StatusSegment::Kind::label()});
        segments.append({QStringLiteral("\u2B07%1").arg(downloads), StatusSegment::Kind::value(StatusSeverity::neutral)});
    }
    if (segments.isEmpty())
        segments.append({QStringLiteral("QOR"), StatusSegment::Kind::value(StatusSeverity::neutral)});

    QString title;
    for (const StatusSegment& s : segments)
        title += s.text;
    // The same text keeps its icon and colours, as a status item keeps its title.
    if (title == m_lastBarTitle)
        return;
    m_lastBarTitle = title;
    m_titleSegments = segments;
    // Asked for without a tray: its six sizes are not painted for nobody.
    if (m_tray->isVisible())
        m_tray->setIcon(paintIcon(worstSeverity(segments), downloads));
    m_tray->setToolTip(kTrayToolTip + QLatin1Char('\n') + title);
}

void MenuBarController::refreshReadingLines(const TelemetrySnapshot& snapshot)
{
    m_cpuItem->setText(QStringLiteral("CPU  ") + TelemetrySnapshot::percentText(snapshot.cpuUsage));
    m_ramItem->setText(QStringLiteral("RAM  ") + TelemetrySnapshot::gigabytesText(snapshot.ramUsedBytes) +
                       QStringLiteral(" / ") + TelemetrySnapshot::gigabytesText(snapshot.ramTotalBytes) +
                       QStringLiteral(" GB"));
    const auto storage = m_sources.storage ? m_sources.storage() : std::nullopt;
    m_diskItem->setText(storage ? QStringLiteral("Disk  ") + QORFormat::bytes(storage->freeBytes) + QStringLiteral(" free")
                                : QStringLiteral("Disk  —"));
    m_networkItem->setText(QStringLiteral("Net  ↓") + TelemetrySnapshot::rateText(snapshot.downloadBytesPerSecond) +
                           QStringLiteral("  ↑") + TelemetrySnapshot::rateText(snapshot.uploadBytesPerSecond));
    refreshDownloadLines();
}

void MenuBarController::refreshDownloadLines()
{
    const int n = m_sources.downloads ? m_sources.downloads->activeItems() : 0;
    m_downloadsItem->setVisible(n > 0);
    if (n > 0)
        m_downloadsItem->setText(QStringLiteral("Downloading %1 file%2…").arg(n).arg(n == 1 ? "" : "s"));
    const auto detected = m_sources.clipboard ? m_sources.clipboard->detectedURL() : std::nullopt;
    m_detectedItem->setVisible(detected.has_value());
    if (detected) {
        QString name = detected->fileName();
        if (name.isEmpty())
            name = QStringLiteral("download");
        m_detectedItem->setText(QStringLiteral("Download “%1”").arg(name));
    }
}

int MenuBarController::rowTitleBudget() const
{
    // About thirty average characters: a family name of that length shows
    // whole beside its figure.
    return m_menu->fontMetrics().averageCharWidth() * 30;
}

void MenuBarController::reserveRowWidth()
{
    // The widest row there can be: the widest figure, then a name as wide
    // as the budget allows. Measured by the menu itself (its margins, check
    // column and submenu arrow included) with a hidden row standing in.
    const QFontMetrics metrics = m_menu->fontMetrics();
    const QString figure = metrics.horizontalAdvance(QStringLiteral("100.0%")) >
                                   metrics.horizontalAdvance(QStringLiteral("888.8 MB"))
                               ? QStringLiteral("100.0%")
                               : QStringLiteral("888.8 MB");
    const QString name = metrics.elidedText(QString(80, u'M'), Qt::ElideRight, rowTitleBudget());
    QMenu* row = m_memoryRows.last();
    const QString title = row->title();
    const bool visible = row->menuAction()->isVisible();
    row->setTitle(figure + kThreeSpaces + name);
    row->menuAction()->setVisible(true);
    m_menu->setMinimumWidth(0);
    const int widest = m_menu->sizeHint().width();
    row->setTitle(title);
    row->menuAction()->setVisible(visible);
    m_menu->setMinimumWidth(widest);
}

void MenuBarController::prepareRows()
{
    if (m_menuOpen || m_sampling)
        return;
    m_fillWhileClosed = true;
    startProcessRefresh();
}

void MenuBarController::menuWillOpen()
{
    m_menuOpen = true;
    // Sized before it shows; what is filled in later fits that size.
    reserveRowWidth();
    m_cpuOrder.clear();
    m_memoryOrder.clear();
    refreshReadingLines(m_sources.hub ? m_sources.hub->snapshot() : TelemetrySnapshot{});
    startProcessRefresh();
    refreshBackupLines();
}

void MenuBarController::menuDidClose()
{
    m_menuOpen = false;
    m_anchor.reset();
    m_cpuOrder.clear();
    m_memoryOrder.clear();
}

void MenuBarController::startProcessRefresh()
{
    if (!m_sources.processes)
        return;
    // One /proc walk at a time; a publication meanwhile asks for one more.
    if (m_sampling) {
        m_sampleAgain = true;
        return;
    }
    m_sampling = true;
    ProcessSampler* sampler = m_sources.processes;
    os::whenFinished(this, QtConcurrent::run([sampler] { return sampler->sample(); }),
                     [this](const std::vector<ProcessSample>& samples) {
        m_sampling = false;
        if (std::exchange(m_fillWhileClosed, false) && !m_menuOpen) {
            fillProcessRows(samples);
            return;
        }
        if (m_menuOpen) {
            fillProcessRows(samples);
            if (m_sampleAgain) {
                m_sampleAgain = false;
                startProcessRefresh();
            }
        }
        m_sampleAgain = false;
    });
}

void MenuBarController::fillProcessRows(const std::vector<ProcessSample>& samples)
{
    const auto families =
        ProcessFamily::group(ProcessSample::userProcesses(samples, m_sources.uid, m_sources.ownPid));
    fillRows(m_cpuRows, families, true);
    fillRows(m_memoryRows, families, false);
    // Rows filled while the menu is up make it taller and wider: it is
    // placed again so that it stays on the screen.
    placeMenu();
    Q_EMIT processRowsFilled();
}

void MenuBarController::placeMenu()
{
    if (!m_menu->isVisible())
        return;
    // Opened from a menu bar: it grows down from where it first opened.
    if (!m_anchor)
        m_anchor = QRect(m_menu->pos(), QSize(1, 1));
    const QRect anchor = *m_anchor;
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = m_menu->screen();
    if (!screen)
        return;
    // The whole menu, up to the screen's room: adjustSize() would hold a
    // window to two thirds of the screen, cutting the last rows ("Quit")
    // off a short screen.
    const QRect room = screen->availableGeometry();
    m_menu->resize(m_menu->sizeHint().boundedTo(room.size()));
    m_menu->move(QORPlacement::popupPosition(m_menu->size(), anchor, room));
}

bool MenuBarController::isRowInUse() const
{
    const auto open = [](const QList<QMenu*>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const QMenu* row) { return row->isVisible(); });
    };
    return open(m_cpuRows) || open(m_memoryRows);
}

void MenuBarController::fillRows(const QList<QMenu*>& rows, std::vector<ProcessFamily> families, bool byCPU)
{
    std::stable_sort(families.begin(), families.end(),
                     byCPU ? &ProcessFamily::byTotalCPU : &ProcessFamily::byTotalMemory);
    const double processors = std::max(1, m_sources.processorCount);
    const auto cpuText = [processors](double percent) { return QString::asprintf("%5.1f%%", percent / processors); };
    const auto memberTitle = [&](const ProcessSample& m) {
        return (byCPU ? QString::asprintf("%.1f%%", m.cpuPercent / processors) : QORFormat::bytes(m.memoryBytes)) +
               kThreeSpaces + m.name;
    };

    // While a row's submenu is open the rows keep their places, so what the
    // pointer is on stays put; a family that has ended keeps its row,
    // disabled. Otherwise every fill puts the rows in order again.
    QStringList& order = byCPU ? m_cpuOrder : m_memoryOrder;
    const bool frozen = m_menuOpen && !order.isEmpty() && isRowInUse();
    std::vector<std::optional<ProcessFamily>> shownFamilies;
    if (frozen) {
        for (const QString& id : order) {
            const auto found = std::find_if(families.begin(), families.end(),
                                            [&](const ProcessFamily& f) { return f.id() == id; });
            shownFamilies.push_back(found == families.end() ? std::nullopt : std::optional<ProcessFamily>(*found));
        }
    } else {
        for (int i = 0; i < rows.size() && i < int(families.size()); ++i)
            shownFamilies.push_back(families.at(size_t(i)));
        order.clear();
        if (m_menuOpen) {
            for (const auto& family : shownFamilies)
                order.append(family->id());
        }
    }

    for (int i = 0; i < rows.size(); ++i) {
        QMenu* row = rows.at(i);
        if (i >= int(shownFamilies.size())) {
            row->menuAction()->setVisible(false);
            continue;
        }
        if (!shownFamilies.at(size_t(i))) {
            row->menuAction()->setEnabled(false);
            continue;
        }
        const ProcessFamily& family = *shownFamilies.at(size_t(i));
        const QString figure = byCPU ? cpuText(family.totalCPU()) : QORFormat::bytes(family.totalMemory());
        // A long name is shortened in the middle, so the row stays within
        // the width the menu opened with.
        const QFontMetrics metrics = m_menu->fontMetrics();
        const QString suffix = familySuffix(family);
        const QString name = metrics.elidedText(family.name, Qt::ElideMiddle,
                                                rowTitleBudget() - metrics.horizontalAdvance(suffix));
        row->setTitle(figure + kThreeSpaces + name + suffix);
        row->menuAction()->setVisible(true);
        row->menuAction()->setEnabled(true);

        std::vector<ProcessSample> members = family.members;
        std::stable_sort(members.begin(), members.end(),
                         [](const ProcessSample& a, const ProcessSample& b) { return a.cpuPercent > b.cpuPercent; });
        if (frozen) {
            // Members keep their places too; newcomers go last.
            const QStringList before = row->property("signature").toString().split(QLatin1Char(','));
            const auto place = [&](const ProcessSample& m) {
                const qsizetype at = before.indexOf(QStringLiteral("%1@%2").arg(m.pid).arg(m.startTicks));
                return at < 0 ? before.size() : at;
            };
            std::stable_sort(members.begin(), members.end(),
                             [&](const ProcessSample& a, const ProcessSample& b) { return place(a) < place(b); });
        }
        const QString signature = memberSignature(members);
        // The same processes in the same order: only the figures change, so a
        // submenu the user is reading stays open.
        if (row->property("signature").toString() == signature && !row->actions().isEmpty()) {
            if (members.size() >= 2) {
                const QList<QAction*> actions = row->actions();
                for (size_t m = 0; m < members.size() && int(m) < actions.size(); ++m)
                    actions.at(int(m))->setText(memberTitle(members[m]));
            }
            continue;
        }
        row->setProperty("signature", signature);
        for (QMenu* old : row->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            old->deleteLater();
        row->clear();
        const auto addEndings = [this](QMenu* menu, const ProcessSample& sample) {
            menu->addAction(QStringLiteral("Quit…"), this, [this, sample] { quitProcess(sample); });
            menu->addAction(QStringLiteral("Force Quit…"), this, [this, sample] { forceQuitProcess(sample); });
        };
        if (members.size() == 1) {
            addEndings(row, members.front());
            continue;
        }
        for (const ProcessSample& member : members) {
            auto* sub = new QMenu(memberTitle(member), row);
            addEndings(sub, member);
            row->addMenu(sub);
        }
        row->addSeparator();
        const ProcessFamily shown{family.name, members};
        row->addAction(QStringLiteral("Quit All ") + family.name + QStringLiteral("…"), this,
                       [this, shown] { quitFamily(shown); });
        row->addAction(QStringLiteral("Force Quit All ") + family.name + QStringLiteral("…"), this,
                       [this, shown] { forceQuitFamily(shown); });
    }
}

// Quit asks first as well: a polite end of the wrong row can still close a
// window full of work, and one click should never end a program.
void MenuBarController::quitProcess(const ProcessSample& sample)
{
    showEndingAlert(Ending::quit, QStringLiteral("Quit “%1”?").arg(sample.name),
                    QStringLiteral("%1 is asked to close and can save its work first.").arg(sample.name),
                    QStringLiteral("Quit"), {sample});
}

void MenuBarController::quitFamily(const ProcessFamily& family)
{
    showEndingAlert(Ending::quit,
                    QStringLiteral("Quit all %1 %2 processes?").arg(family.members.size()).arg(family.name),
                    QStringLiteral("Each is asked to close and can save its work first."),
                    QStringLiteral("Quit All"), family.members);
}

void MenuBarController::forceQuitProcess(const ProcessSample& sample)
{
    showEndingAlert(Ending::forceQuit, QStringLiteral("Force Quit “%1”?").arg(sample.name),
                       QStringLiteral("Any unsaved work in %1 will be lost. Try Quit first if you want it to save.")
                           .arg(sample.name),
                       QStringLiteral("Force Quit"), {sample});
}

void MenuBarController::forceQuitFamily(const ProcessFamily& family)
{
    showEndingAlert(
        Ending::forceQuit, QStringLiteral("Force Quit all %1 %2 processes?").arg(family.members.size()).arg(family.name),
        QStringLiteral("Any unsaved work in %1 will be lost. Try Quit All first if you want it to save.")
            .arg(family.name),
        QStringLiteral("Force Quit All"), family.members);
}

void MenuBarController::showEndingAlert(Ending ending, const QString& text, const QString& informative,
                                        const QString& button, const std::vector<ProcessSample>& targets)
{
    if (m_alert)
        m_alert->reject(); // one confirmation at a time; the earlier one kills nothing
    // Handles first: a pid recycled while the user reads the alert is never hit.
    auto handles = std::make_shared<std::vector<os::ProcessHandle>>(handlesFor(targets));
    const bool force = ending == Ending::forceQuit;
    QMessageBox* box = QORDialogs::messageBox(nullptr, force ? QORDialogs::Tone::failure : QORDialogs::Tone::warning,
                                              force ? QStringLiteral("Force Quit") : QStringLiteral("Quit"), text,
                                              informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QPushButton* confirm = box->addButton(button, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [box, confirm, handles, force] {
        if (box->clickedButton() != confirm)
            return;
        for (const os::ProcessHandle& handle : *handles) {
            if (force)
                handle.kill();
            else
                handle.terminate();
        }
    });
    m_alert = box;
    box->open();
    box->raise();
    box->activateWindow();
}

void MenuBarController::refreshBackupLines()
{
    if (!m_sources.backups)
        return;
    const auto state = m_sources.runs ? m_sources.runs->runState() : BackupRunControl::RunState{};
    const auto progress = m_sources.runs ? m_sources.runs->progress() : BackupRunControl::Progress{};
    const MenuBarBackupStatus lines =
        MenuBarBackupStatus::make(*m_sources.backups, state, progress, QDateTime::currentDateTimeUtc());
    m_backupStatusItem->setText(lines.statusText);
    m_backupStatusItem->setToolTip(lines.statusToolTip);
    m_backupActionItem->setText(lines.actionText);
    m_backupActionItem->setEnabled(true);
    m_backupActionItem->setVisible(true);
}

void MenuBarController::runBackupNow()
{
    if (!m_sources.backups)
        return;
    BackupRunControl* runs = m_sources.runs;
    if (runs && runs->runState().kind == BackupRunControl::RunState::Kind::running) {
        runs->cancelAll();
        refreshBackupLines();
        return;
    }
    const auto job = MenuBarBackupStatus::jobToRun(*m_sources.backups, QDateTime::currentDateTimeUtc());
    // No job, or no in-app run service in this build: the window is where to go.
    if (!job || !runs) {
        openApp();
        return;
    }
    const BackupRunControl::StartResult result = runs->startOrQueue(*job);
    if (result.kind != BackupRunControl::StartResult::Kind::failed) {
        refreshBackupLines();
        return;
    }
    m_backupStatusItem->setText(QStringLiteral("Backup not started"));
    m_backupStatusItem->setToolTip(result.message);
    os::Notifications::post(QStringLiteral("Backup"), result.message);
}

void MenuBarController::acceptDetectedDownload()
{
    if (m_sources.clipboard)
        m_sources.clipboard->acceptDetected();
    openApp();
}

void MenuBarController::openApp()
{
    if (m_handlers.showMainWindow)
        m_handlers.showMainWindow();
}

void MenuBarController::openSettings()
{
    // No Dock to bring back first: Settings opens at once.
    if (m_handlers.openSettings && m_handlers.openSettings())
        return;
    openApp();
    showSettingsWhenReady(24);
}

void MenuBarController::showSettingsWhenReady(int triesLeft)
{
    // The window registers its Settings opener once shown; try for 6 seconds.
    if (triesLeft <= 0 || !m_handlers.openSettings)
        return;
    QPointer<MenuBarController> self(this);
    QTimer::singleShot(250, this, [self, triesLeft] {
        if (self && !self->m_handlers.openSettings())
            self->showSettingsWhenReady(triesLeft - 1);
    });
}
