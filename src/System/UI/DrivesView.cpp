/*
 * Shows the mounted drives and the connection history, and rewrites both from the model's current
 * state whenever something changes. build() makes the fixed widgets once and connects the model's
 * and the telemetry hub's signals to refreshView(), which passes each drive to its row's apply()
 * and keeps event rows by id. The view holds a single expanded drive id; a row's toggle changes it
 * through setExpandedDriveID(), which refreshes again, so opening one drive closes another.
 * refreshView() uses the widgets without null checks, so build() has to finish them before its
 * first call.
 */
#include "System/UI/DrivesView.h"

#include "App/Format/QORFormat.h"
#include "Downloads/UI/ActivityViews.h"
#include "OS/Desktop.h"
#include "OS/Paths.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORMeterBar.h"
#include "SharedUI/QORPageLayouts.h"
#include "SharedUI/QORPlate.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "System/DrivesModel.h"
#include "System/TelemetryHub.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace {

// Works on its own copy, so the theme colour passed in keeps its alpha.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QORLabel* label(const QString& text, QORTextStyle style, const QORDynamicColor& color, QFont::Weight weight = QFont::Normal)
{
    return new QORLabel(text, QORType::textStyle(style, weight), color);
}

// Used for the badge background and the finding dots. Critical leaves the switch and shares the
// final return, so a value outside the enum shows as danger too rather than as healthy.
const QORDynamicColor& fill(DriveHealth::Level level)
{
    switch (level) {
    case DriveHealth::Level::good:
        return QORTheme::success();
    case DriveHealth::Level::warning:
        return QORTheme::warning();
    case DriveHealth::Level::critical:
        break;
    }
    return QORTheme::danger();
}

// Pairs with fill(): this one colours the drive icon and the badge text, which have to stay
// readable on top of the faint fill.
const QORDynamicColor& tint(DriveHealth::Level level)
{
    switch (level) {
    case DriveHealth::Level::good:
        return QORTheme::successTint();
    case DriveHealth::Level::warning:
        return QORTheme::warningTint();
    case DriveHealth::Level::critical:
        break;
    }
    return QORTheme::dangerTint();
}

// The colour is drawn into the pixmap when the label is made. The label is 4 pixels wider than the
// icon, which leaves a little air beside it.
QLabel* symbol(const QString& name, int size, const QColor& color)
{
    auto* icon = new QLabel;
    icon->setPixmap(QORSymbol::pixmap(name, size, color, 2.0));
    icon->setFixedWidth(size + 4);
    return icon;
}

// How full a drive is, coloured by the share still free.
void showCapacity(QORMeterBar* bar, qint64 total, qint64 free)
{
    // Without a total there is nothing to divide by; the bar is shown full and red instead.
    if (total < 1) {
        bar->setLevel(1, QORTheme::danger());
        return;
    }
    const double ratio = double(free) / double(total);
    // The bar shows the used share while the colour goes by the free share. With 10 of 100 units
    // free the ratio is 0.10, so the bar stands at 0.9 in the warning colour. Exactly 0.08 is
    // still a warning, and exactly 0.15 is already success.
    bar->setLevel(1.0 - ratio, ratio < 0.08   ? QORTheme::danger()
                               : ratio < 0.15 ? QORTheme::warning()
                                              : QORTheme::success());
}

} // namespace

// One drive: header, capacity bar and, when open, its findings and actions.
class DriveRow : public QWidget {
public:
    // Makes the row's lasting widgets with empty texts; apply() has to follow before the row says
    // anything. The row keeps a reference to the view, so it must not outlive it.
    DriveRow(DrivesView& view) : m_view(view)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 9, 0, 9);
        column->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->setSpacing(11);
        m_icon = new QLabel;
        header->addWidget(m_icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(7);
        m_name = label({}, QORTextStyle::callout, QORTheme::textPrimary(), QFont::DemiBold);
        nameRow->addWidget(m_name);
        // The lambda reads m_level when it is called, not when the plate is made, so a new level
        // needs no new plate.
        m_badge = new QORPlate([this] { return withAlpha(fill(m_level).color(), 0.16); }, {}, -1);
        auto* badgeLayout = new QHBoxLayout(m_badge);
        badgeLayout->setContentsMargins(6, 2, 6, 2);
        QFont badgeFont = QORType::sectionLabel();
        badgeFont.setBold(true);
        m_badgeText = new QORLabel({}, badgeFont, QORTheme::successTint());
        badgeLayout->addWidget(m_badgeText);
        nameRow->addWidget(m_badge);
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        m_detail = new QORLabel({}, QORTheme::mono(10), QORTheme::textSecondary());
        texts->addWidget(m_detail);
        header->addLayout(texts, 1);
        header->addSpacing(8);
        m_toggle = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Details"));
        // The drive is looked up at the click, so the handler follows whatever apply() stored
        // last. Changing the expanded id runs refreshView() inside this click; that is fine for
        // the button because apply() rebuilds the contents of m_details, and the toggle sits
        // outside it.
        QObject::connect(m_toggle, &QPushButton::clicked, this, [this] {
            const bool open = m_view.expandedDriveID() == m_drive.id;
            m_view.setExpandedDriveID(open ? std::nullopt : std::optional<QString>(m_drive.id));
        });
        header->addWidget(m_toggle, 0, Qt::AlignVCenter);
        column->addLayout(header);
        m_bar = new QORMeterBar(7, 4, 0.28, 6);
        column->addWidget(m_bar);
        m_details = new QWidget;
        m_detailsColumn = new QVBoxLayout(m_details);
        m_detailsColumn->setContentsMargins(29, 2, 0, 0);
        m_detailsColumn->setSpacing(7);
        column->addWidget(m_details);
    }

    // Brings the row up to date with one drive. The header is changed in place, while the details
    // are thrown away and, for an open row, built again. The level must be settled before the
    // icon, badge text and badge are touched, since they take their colours from it.
    void apply(const DriveInfo& drive, const DrivesModel& model, bool open)
    {
        // Kept for the toggle's handler, which runs long after the reference passed in here may be
        // gone.
        m_drive = drive;
        // Disk sleep is each drive's own here: its standby timer or its USB
        // autosuspend.
        QList<DriveHealth::Finding> findings = DriveHealth::assess(drive, model.disksleepMinutes(drive.id));
        // What the drive's last check found belongs to the drive's level: a
        // green "OK" beside "has file system errors" would say the opposite.
        if (model.checkFoundErrors(drive.id)) {
            // The match is on the exact headline, so this text and the one DriveHealth::assess()
            // gives a healthy drive must change together. Otherwise "Looks healthy" would stand in
            // the list next to the error.
            if (findings.size() == 1 && findings[0].headline == QLatin1String("Looks healthy"))
                findings.clear();
            findings.append({DriveHealth::Level::critical, QStringLiteral("File system errors found"),
                             QStringLiteral("Its last read-only check found errors and repaired nothing. Copy off what "
                                            "you need, then repair it with its file system's own tool.")});
        }
        // Taken after the check's result was added, so a drive with otherwise good findings still
        // turns critical when its file system has errors.
        m_level = DriveHealth::worstLevel(findings);
        m_icon->setPixmap(QORSymbol::pixmap(drive.isInternal ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive"),
                                            18, tint(m_level).color(), devicePixelRatioF()));
        m_name->setText(drive.name);
        m_badgeText->setText(m_level == DriveHealth::Level::good      ? QStringLiteral("OK")
                             : m_level == DriveHealth::Level::warning ? QStringLiteral("CHECK")
                                                                      : QStringLiteral("ACTION"));
        m_badgeText->setTextColor(tint(m_level));
        // Nothing sets the plate's colour directly; the repaint makes it ask its lambda, which now
        // sees the new m_level.
        m_badge->update();
        // The line grows with what is worth telling: an internal drive without a hub shows its
        // space and file system, while an external one adds its protocol and, where known, the hub
        // it hangs on.
        QStringList pieces = {QORFormat::bytes(drive.freeBytes) + QStringLiteral(" free of ") + QORFormat::bytes(drive.totalBytes),
                              drive.fileSystem};
        if (!drive.isInternal)
            pieces.append(drive.protocolName);
        if (drive.hubName)
            pieces.append(QStringLiteral("via ") + *drive.hubName);
        m_detail->setText(pieces.join(QStringLiteral(" \u00B7 ")));
        m_toggle->setText(open ? QStringLiteral("Hide") : QStringLiteral("Details"));
        showCapacity(m_bar, drive.totalBytes, drive.freeBytes);

        m_details->setVisible(open);
        // The open row's details are few and rebuilt with each change.
        while (QLayoutItem* item = m_detailsColumn->takeAt(0)) {
            // takeAt() gives up the layout item but leaves the widget a child of m_details, still
            // visible. It is hidden at once so old and new details don't overlap, and deleted
            // later so that a button whose click led to this refresh survives until its handler
            // has returned.
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            } else if (QLayout* l = item->layout()) {
                delete l;
            }
            delete item;
        }
        // A closed row ends here with its details emptied, so no widgets are made for drives
        // nobody has opened.
        if (!open)
            return;
        for (const DriveHealth::Finding& finding : findings) {
            auto* line = new QWidget;
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            // Copied for the dot's lambda, which lives as long as the dot; the finding belongs to
            // a local list that ends with this call.
            const DriveHealth::Level level = finding.level;
            auto* dot = new QORPlate([level] { return fill(level).color(); }, {}, 3);
            dot->setFixedSize(6, 6);
            auto* dotColumn = new QVBoxLayout;
            // The top margin lowers the 6 pixel dot to about the middle of the headline, and the
            // stretch below keeps it there when the advice wraps over several lines.
            dotColumn->setContentsMargins(0, 5, 0, 0);
            dotColumn->addWidget(dot);
            dotColumn->addStretch(1);
            row->addLayout(dotColumn);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(label(finding.headline, QORTextStyle::caption, QORTheme::textPrimary(), QFont::DemiBold));
            auto* advice = label(finding.advice, QORTextStyle::caption2, QORTheme::textSecondary());
            advice->setWrapping(true);
            texts->addWidget(advice);
            row->addLayout(texts, 1);
            m_detailsColumn->addWidget(line);
        }
        auto* actions = new QWidget;
        auto* actionRow = new QHBoxLayout(actions);
        actionRow->setContentsMargins(0, 3, 0, 0);
        actionRow->setSpacing(8);
        // Three cases follow from this: no plan gives the button without a note, a plan with a
        // method gives both, and a plan with the method "none" gives the note alone.
        const auto plan = model.checkPlan(drive.id);
        // Without a reading yet the button is offered; the check says why
        // it cannot run.
        if (!plan || plan->method != DriveCheck::Method::none) {
            auto* verify = new QORButton(QORButtonStyle::secondary, model.isVerifying() ? QStringLiteral("Verifying\u2026")
                                                                                       : QStringLiteral("Verify (read-only)"));
            // The running state is the model's and not one drive's, so a check started from one
            // row also disables the button in another row opened meanwhile.
            verify->setEnabled(!model.isVerifying());
            DrivesModel* target = &m_view.model();
            // A copy, because the click comes after apply() has returned. The check thus gets the
            // drive as it was when these details were built.
            const DriveInfo checked = drive;
            // The button is also the connection's context, so the connection ends with it at the
            // next rebuild.
            QObject::connect(verify, &QPushButton::clicked, verify, [target, checked] { target->verify(checked); });
            actionRow->addWidget(verify);
        }
        auto* reveal = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Show in Folder"));
        // Copied for the same reason as the drive above: the lambda outlives the parameter.
        const QString mountPoint = drive.mountPoint;
        QObject::connect(reveal, &QPushButton::clicked, reveal, [mountPoint] { os::Desktop::reveal(mountPoint); });
        actionRow->addWidget(reveal);
        QString smart = QStringLiteral("SMART: ") + drive.smartStatus.value_or(QStringLiteral("unknown"));
        // The note explains a missing status for drives whose protocol name is exactly "USB"; the
        // comparison is case-sensitive.
        if (drive.protocolName == QLatin1String("USB"))
            smart += QStringLiteral(" \u2014 USB enclosures don't pass SMART through");
        actionRow->addWidget(label(smart, QORTextStyle::caption2, QORTheme::textSecondary()));
        actionRow->addStretch(1);
        m_detailsColumn->addWidget(actions);
        // What a check does to this drive (unmounts it for a moment), or
        // why none can be made, said before anyone presses anything.
        if (plan) {
            auto* note = label(plan->note, QORTextStyle::caption2, QORTheme::textSecondary());
            note->setWrapping(true);
            note->setObjectName(QStringLiteral("checkNote"));
            m_detailsColumn->addWidget(note);
        }
        // No value means no box. A present but empty text would still make one.
        if (const auto& output = model.verifyOutput()) {
            auto* box = new QORPlate([] { return QORTheme::wellFill(0.18).color(); }, {}, 8);
            auto* boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(8, 8, 8, 8);
            auto* text = new QORLabel(*output, QORTheme::mono(10), QORTheme::textPrimary());
            text->setWrapping(true);
            // Lets the user select the output with the mouse and copy it.
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            text->setObjectName(QStringLiteral("verifyOutput"));
            boxLayout->addWidget(text);
            m_detailsColumn->addWidget(box);
        }
    }

private:
    DrivesView& m_view;
    // The drive last given to apply(); its id decides what the toggle opens or closes.
    DriveInfo m_drive;
    // Read by the badge's lambda, so it needs a value even before the first apply().
    DriveHealth::Level m_level = DriveHealth::Level::good;
    QLabel* m_icon;
    QORLabel* m_name;
    QORPlate* m_badge;
    QORLabel* m_badgeText;
    QORLabel* m_detail;
    QORButton* m_toggle;
    QORMeterBar* m_bar;
    // Hidden while the row is closed, which also takes its space out of the row.
    QWidget* m_details;
    QVBoxLayout* m_detailsColumn;
};

// Works on a copy of the list and returns it, so the model's own figures stay as they were read.
// Without a home reading, or without a drive that holds the path, the list comes back unchanged.
QList<DriveInfo> DrivesView::withHomeReading(QList<DriveInfo> drives, const std::optional<StorageSnapshot>& home,
                                             const QString& homePath)
{
    // The drive that holds the home folder shows the app's one free-space
    // reading, so this page and the status bar never disagree. It is the
    // drive with the longest mount point on the home folder's path.
    if (!home)
        return drives;
    // Stays -1 until a mount point matches, which tells "none found" apart from the first drive at
    // index 0.
    qsizetype best = -1;
    qsizetype bestLength = -1;
    for (qsizetype i = 0; i < drives.size(); ++i) {
        const QString mount = drives.at(i).mountPoint;
        // The added slash makes the match end at a folder boundary. For the home path
        // "/home/user", the mount "/home" holds it but "/ho" does not. The root needs its own
        // test, since with a slash added it would become "//".
        const bool holds = mount == QLatin1String("/") || homePath == mount
                           || homePath.startsWith(mount + QLatin1Char('/'));
        // An empty mount point must be ruled out: with the slash added it would match an absolute
        // path. With "/" and "/home" both holding the path, length 5 beats length 1; among equal
        // lengths the first one stays.
        if (!mount.isEmpty() && holds && mount.size() > bestLength) {
            best = i;
            bestLength = mount.size();
        }
    }
    if (best >= 0) {
        drives[best].totalBytes = home->totalBytes;
        drives[best].freeBytes = home->freeBytes;
    }
    return drives;
}

// The model is made with the page as its parent, so Qt deletes it together with the page.
DrivesView::DrivesView(QWidget* parent) : QWidget(parent), m_model(new DrivesModel(true, this))
{
    build();
}

// The pointer is used without a null check from build() onwards, so the model must exist and
// outlive the page.
DrivesView::DrivesView(DrivesModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    build();
}

// Runs once, from either constructor, after m_model is set. Widgets whose visibility depends on
// the data are made here and shown or hidden by refreshView().
void DrivesView::build()
{
    QVBoxLayout* column = qorHeaderedScrollingPage(
        this, QStringLiteral("Drives"),
        QStringLiteral("Space, health and the drives that disconnect themselves \u2014 with the evidence, not a guess."),
        QStringLiteral("externaldrive"));

    m_banner = new QORPlate([] { return withAlpha(QORTheme::warning().color(), 0.1); },
                         [] { return withAlpha(QORTheme::warning().color(), 0.35); }, 8);
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(12, 12, 12, 12);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), 16, QORTheme::warningTint().color()), 0,
                         Qt::AlignTop);
    auto* bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(3);
    m_bannerText = label({}, QORTextStyle::callout, QORTheme::textPrimary(), QFont::DemiBold);
    bannerTexts->addWidget(m_bannerText);
    bannerTexts->addWidget(label(QStringLiteral("A drive that vanishes without being ejected is usually disk sleep, a hub, "
                                                "or a cable \u2014 in that order."),
                                 QORTextStyle::caption, QORTheme::textSecondary()));
    bannerRow->addLayout(bannerTexts, 1);
    column->addWidget(m_banner);

    auto* drivesCard = new QORCard(QStringLiteral("Drives"), QStringLiteral("externaldrive"));
    drivesCard->body()->setSpacing(0);
    m_reading = new QWidget;
    auto* readingRow = new QHBoxLayout(m_reading);
    readingRow->setContentsMargins(0, 18, 0, 18);
    readingRow->setSpacing(8);
    readingRow->addWidget(new BusySpinner(12));
    readingRow->addWidget(label(QStringLiteral("Reading volumes\u2026"), QORTextStyle::caption, QORTheme::textSecondary()));
    readingRow->addStretch(1);
    drivesCard->body()->addWidget(m_reading);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    drivesCard->body()->addLayout(rows);
    // The keyed rows need the layout they fill, so they are held in an optional and made here.
    // refreshView() dereferences it unchecked, which is one reason the signals are connected
    // further down. The function passed along makes the thin line between drives.
    m_rows.emplace(rows, [] {
        auto* divider = new QORPlate([] { return withAlpha(QORTheme::border().color(), 0.35); }, {}, 0);
        divider->setFixedHeight(1);
        return divider;
    });
    auto* refresh = new QORButton(QORButtonStyle::secondary, QStringLiteral("Refresh"));
    // The button talks to the model directly; what the model finds reaches the page through its
    // changed() signal.
    connect(refresh, &QPushButton::clicked, m_model, &DrivesModel::refresh);
    m_disksleep = label({}, QORTextStyle::caption2, QORTheme::textSecondary());
    m_status = label({}, QORTextStyle::caption, QORTheme::accent());
    drivesCard->body()->addLayout(QORCard::actionRow({refresh, m_disksleep}, {m_status}, 10));
    column->addWidget(drivesCard);

    auto* history = new QORCard(QStringLiteral("Connection History"), QStringLiteral("clock.arrow.circlepath"));
    history->body()->setSpacing(6);
    m_noEvents = label(QStringLiteral("Nothing recorded yet. Mounts, ejects and unexpected disconnects will appear here "
                                      "\u2014 the evidence that explains a flaky drive."),
                       QORTextStyle::caption, QORTheme::textSecondary());
    m_noEvents->setWrapping(true);
    m_noEvents->setContentsMargins(0, 12, 0, 12);
    history->body()->addWidget(m_noEvents);
    // Holds the rows, the count of older entries and the clear button together, so that hiding
    // this one widget hides the whole history.
    m_eventsBox = new QWidget;
    auto* eventsColumn = new QVBoxLayout(m_eventsBox);
    eventsColumn->setContentsMargins(0, 0, 0, 0);
    eventsColumn->setSpacing(6);
    // A layout of its own for the event rows: they can be taken out and appended again without
    // ending up below the older-entries line and the button.
    m_eventRows = new QVBoxLayout;
    m_eventRows->setSpacing(6);
    eventsColumn->addLayout(m_eventRows);
    m_olderEntries = label({}, QORTextStyle::caption2, QORTheme::textSecondary());
    eventsColumn->addWidget(m_olderEntries);
    auto* clear = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Clear history"));
    connect(clear, &QPushButton::clicked, m_model, &DrivesModel::clearHistory);
    eventsColumn->addLayout(QORCard::actionRow({}, {clear}));
    history->body()->addWidget(m_eventsBox);
    column->addWidget(history);
    column->addStretch(1);

    connect(m_model, &DrivesModel::changed, this, &DrivesView::refreshView);
    // The home drive's free space comes from the hub and can change while the model stays the
    // same, so the model's signal alone would leave that figure behind.
    connect(&TelemetryHub::shared(), &TelemetryHub::homeStorageChanged, this, &DrivesView::refreshView);
    // Puts the page into a consistent state before it is first shown; until here the banner,
    // spinner and history have no visibility set.
    refreshView();
}

void DrivesView::showEvent(QShowEvent* event)
{
    // Qt also sends this event when the window comes back from being minimized, so the drives are
    // read again then too.
    QWidget::showEvent(event);
    m_model->refresh();
}

// No value closes the open row. The id is not checked against the drives: an unknown one opens
// nothing, and a drive that goes away and returns under the same id is open again.
void DrivesView::setExpandedDriveID(std::optional<QString> id)
{
    m_expanded = std::move(id);
    refreshView();
}

// Writes the whole page from what the model and the hub hold now, without asking for a new
// reading. It can run as often as needed, since existing event rows are reused by their id.
void DrivesView::refreshView()
{
    const DrivesModel& model = *m_model;
    const auto summary = model.disconnectSummary();
    m_banner->setVisible(summary.has_value());
    m_bannerText->setText(summary.value_or(QString()));

    const QList<DriveInfo> drives = withHomeReading(model.drives(), TelemetryHub::shared().homeStorage(),
                                                    os::Paths::home());
    m_reading->setVisible(drives.isEmpty());
    // Rows are matched by drive id, which lets a drive keep its widgets from one refresh to the
    // next. An empty m_expanded compares unequal to each id, so then all rows are closed.
    m_rows->update(
        drives, [](const DriveInfo& drive) { return drive.id; }, [this] { return new DriveRow(*this); },
        [&](DriveRow* row, const DriveInfo& drive) { row->apply(drive, model, m_expanded == drive.id); });

    // The overload without an id gives one value for the page; the rows ask for their own drive's
    // value in apply().
    const auto sleep = model.disksleepMinutes();
    m_disksleep->setVisible(sleep.has_value());
    if (sleep) {
        // Zero minutes means the sleep is off and gets the quiet colour. Another value, such as
        // 20, reads "Disk sleep: 20 min" in the warning tint.
        if (*sleep == 0) {
            m_disksleep->setText(QStringLiteral("Disk sleep: off (good for external drives)"));
            m_disksleep->setTextColor(QORTheme::textSecondary());
        } else {
            m_disksleep->setText(QStringLiteral("Disk sleep: %1 min").arg(*sleep));
            m_disksleep->setTextColor(QORTheme::warningTint());
        }
    }
    m_status->setVisible(model.statusMessage().has_value());
    m_status->setText(model.statusMessage().value_or(QString()));

    const QList<DriveEvent>& events = model.events();
    m_noEvents->setVisible(events.isEmpty());
    m_eventsBox->setVisible(!events.isEmpty());
    QList<DriveEvent> shown;
    // Walks from the end of the list, which puts the latest entries first, and stops at twelve.
    // With 15 events it takes the indexes 14 down to 3.
    for (qsizetype i = events.size() - 1; i >= 0 && shown.size() < 12; --i)
        shown.append(events[i]);
    QSet<QUuid> shownIDs;
    for (const DriveEvent& e : shown)
        shownIDs.insert(e.id);
    // Drops rows whose event was cleared or pushed out by newer ones. erase() returns the next
    // position, so the iterator is advanced by hand only when the row stays.
    for (auto it = m_eventRowByID.begin(); it != m_eventRowByID.end();) {
        if (!shownIDs.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_eventRowByID.erase(it);
        } else {
            ++it;
        }
    }
    for (const DriveEvent& event : shown) {
        // A reference into the hash: a new id gets a null entry, and assigning to row below stores
        // the widget there. It must not be kept past this pass, because inserting the next id may
        // move the entries.
        QWidget*& row = m_eventRowByID[event.id];
        // Texts, icon and time are written once per event id, so an event must not change after it
        // was recorded.
        if (!row) {
            row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(9);
            // Kinds other than a mount or an unexpected removal fall through to the eject icon and
            // "ejected cleanly"; a new kind would need its own case in both choices below.
            const bool bad = event.kind == DriveEvent::Kind::unexpectedRemoval;
            const QORDynamicColor& color = bad ? QORTheme::dangerTint() : QORTheme::textSecondary();
            const QString icon = event.kind == DriveEvent::Kind::mounted ? QStringLiteral("arrow.down.circle")
                                 : bad                                   ? QStringLiteral("exclamationmark.triangle.fill")
                                                                         : QStringLiteral("eject");
            layout->addWidget(symbol(icon, 11, color.color()));
            layout->addWidget(label(event.volumeName, QORTextStyle::caption, QORTheme::textPrimary(), QFont::Medium));
            layout->addWidget(label(event.kind == DriveEvent::Kind::mounted ? QStringLiteral("connected")
                                    : bad ? QStringLiteral("disconnected unexpectedly")
                                          : QStringLiteral("ejected cleanly"),
                                    QORTextStyle::caption2, color));
            layout->addStretch(1);
            layout->addWidget(new QORLabel(QLocale().toString(event.date.toLocalTime(), QLocale::ShortFormat),
                                           QORTheme::mono(11), QORTheme::textSecondary()));
        }
        // Takes the row out of the layout without deleting it; for a new row, which is not in it
        // yet, this does nothing.
        m_eventRows->removeWidget(row);
    }
    // Runs after the rows are all out, so adding them in the order of "shown" puts the newest on
    // top even when older rows are reused. Adding also gives a new row its parent.
    for (const DriveEvent& event : shown)
        m_eventRows->addWidget(m_eventRowByID.value(event.id));
    // Twelve entries fit, so the line appears from the thirteenth on. The text is set regardless;
    // with fewer events its number would be zero or negative, but then it is hidden.
    m_olderEntries->setVisible(events.size() >= 13);
    m_olderEntries->setText(QStringLiteral("+ %1 older entries").arg(events.size() - 12));
}
