/*
 * Draws one backup job as a card with status chip, summary table or live progress, notices and
 * buttons. Data flows one way: setInputs() stores the Inputs, look() turns them and a moment in
 * time into a plain Look, and apply() copies that Look into widgets that build() created once.
 * Clicks go back out through the callbacks in m_inputs, read at the time of the click. While a run
 * is shown, a timer calls apply() again so that time-dependent texts move on without new input.
 */
#include "Backup/UI/BackupJobCard.h"

#include "App/Format/QORFormat.h"
#include "Backup/Model/BackupDiskApproval.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Sources/BackupByteFormat.h"
#include "Backup/UI/BackupAccessRow.h"
#include "Backup/UI/BackupPreRunCheckRow.h"
#include "Backup/UI/BackupScheduleProblemRow.h"
#include "Backup/UI/BackupSurface.h"
#include "Backup/UI/BackupText.h"
#include "Downloads/UI/ActivityViews.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

using Look = BackupJobCard::Look;

// The running bar: a dark capsule with the done part in the accent colour.
class LinearBar : public QWidget {
public:
    explicit LinearBar(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(8); }
    // Takes a share from 0 to 1 and clamps the rest, so 1.4 fills the bar. An unchanged value
    // returns before update(), which spares a repaint when progress arrives without visible
    // movement.
    void setFraction(double fraction)
    {
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (fraction == m_fraction)
            return;
        m_fraction = fraction;
        update();
    }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const double radius = r.height() / 2;
        QPainterPath track;
        track.addRoundedRect(r, radius, radius);
        p.fillPath(track, QORTheme::shade(0.34).color());
        // At zero no path is drawn, so an idle bar shows the bare track.
        if (m_fraction > 0) {
            QPainterPath done;
            done.addRoundedRect(QRectF(r.left(), r.top(), r.width() * m_fraction, r.height()), radius, radius);
            p.fillPath(done, QORTheme::accent().color());
        }
    }

private:
    double m_fraction = 0;
};

namespace {

// Text colour of a tone. The switch has no default, so compilers that check enum switches can
// point at a newly added tone; secondary breaks out to the grey below.
const QORDynamicColor& toneText(Look::Tone tone)
{
    switch (tone) {
    case Look::Tone::accent: return QORTheme::accent();
    case Look::Tone::warning: return QORTheme::warningTint();
    case Look::Tone::danger: return QORTheme::dangerTint();
    case Look::Tone::success: return QORTheme::successTint();
    case Look::Tone::secondary: break;
    }
    return QORTheme::textSecondary();
}

// Background colour of a tone: warning, danger and success use the base colour here, where
// toneText() uses its tint. Chip paints it at 15 % behind the text.
const QORDynamicColor& toneFill(Look::Tone tone)
{
    switch (tone) {
    case Look::Tone::accent: return QORTheme::accent();
    case Look::Tone::warning: return QORTheme::warning();
    case Look::Tone::danger: return QORTheme::danger();
    case Look::Tone::success: return QORTheme::success();
    case Look::Tone::secondary: break;
    }
    return QORTheme::textSecondary();
}

// Colour of a cell in the actual column. An absent state, such as a job that has not run, gets the
// neutral grey instead of a verdict.
const QORDynamicColor& stateColor(Look::RowState state)
{
    switch (state) {
    case Look::RowState::good: return QORTheme::successTint();
    case Look::RowState::notGood: return QORTheme::warningTint();
    case Look::RowState::absent: break;
    }
    return QORTheme::textSecondary();
}

// The status chip: the label upper-cased on a capsule of its tone at 15 %.
class Chip : public QORLabel {
public:
    Chip()
    {
        QFont f = QORType::sectionLabel();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        setFont(f);
        // The margins are part of the label's size and so become the space between the text and
        // the edge of the capsule.
        setContentsMargins(9, 3, 9, 3);
        setAlignment(Qt::AlignCenter);
    }
    // Sets text and capsule together. update() is needed because the fill is painted from m_tone
    // in paintEvent().
    void setTone(Look::Tone tone)
    {
        m_tone = tone;
        setTextColor(toneText(tone));
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // This painter lives in its own block so that it has ended before
            // QORLabel::paintEvent() paints on the same widget; two active painters on one widget
            // are not allowed. The order also puts the text above the capsule.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r(rect());
            QPainterPath path;
            path.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(path, toneFill(m_tone).color(0.15));
        }
        QORLabel::paintEvent(event);
    }

private:
    Look::Tone m_tone = Look::Tone::secondary;
};

// The expected-against-actual table: header row darker, rounded outline.
class SummaryTable : public QWidget {
public:
    explicit SummaryTable(QWidget* parent = nullptr) : QWidget(parent)
    {
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setSpacing(0);
        // Matches the fixed width of 96 that build() gives the row labels; the two value columns
        // share the remaining width equally.
        m_grid->setColumnMinimumWidth(0, 96);
        m_grid->setColumnStretch(1, 1);
        m_grid->setColumnStretch(2, 1);
    }
    QGridLayout* grid() const { return m_grid; }
    // Set by build() to the first header cell. It is not owned here, and while it is null the
    // darker header band is left out.
    QWidget* headerCell = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards, so that the 1 px outline lies fully inside the widget instead of
        // being cut at its edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outline;
        outline.addRoundedRect(r, 8, 8);
        p.setClipPath(outline);
        p.fillRect(rect(), QORTheme::wellFill(0.14).color());
        // The band ends where the header cell ends. QRect::bottom() is top + height - 1, so a cell
        // at 0 with height 28 has bottom 27 and the + 1 restores 28.
        if (headerCell)
            p.fillRect(QRect(0, 0, width(), headerCell->geometry().bottom() + 1), QORTheme::shade(0.26).color());
        // Clipping has to end before the outline is drawn, or the outer half of the line would be
        // cut off along the path.
        p.setClipping(false);
        p.setPen(QPen(QORTheme::border().color(), 1));
        p.drawPath(outline);
    }

private:
    QGridLayout* m_grid;
};

// Last part of a path: "photos/2024/a.jpg" gives "a.jpg". A path ending in a slash has an empty
// file name, so the whole path is returned rather than nothing.
QString lastComponent(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Builds a warning symbol with a wrapping text and hands the label back through the pointer, so
// that apply() can fill it later. The row has no parent yet; it gets one when the caller's layout
// takes it.
QWidget* noticeRow(const QString& symbol, QORLabel** text)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SymbolView(symbol, QORTheme::warningTint(), 12), 0, Qt::AlignTop);
    *text = BackupViews::text({}, BackupViews::caption(), QORTheme::textSecondary(), true);
    layout->addWidget(*text, 1);
    return row;
}

// Picks the largest unit that fits and drops the remainder: 13 days are 1,123,200 s, which holds
// one week of 604,800 s, so the result is "1 wk. ago". The table must stay sorted from large to
// small, because the first match wins.
QString relativeAbbreviated(qint64 seconds)
{
    struct Unit {
        qint64 seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {{365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
                                 {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."}};
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds) {
            const qint64 count = seconds / unit.seconds;
            return QORFormat::count(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? unit.one : unit.many)
                + QStringLiteral(" ago");
        }
    }
    return QORFormat::count(seconds) + QStringLiteral(" sec. ago");
}

} // namespace

// Less than a minute reads "just now". An outcome dated after now gives a negative difference and
// ends up there too.
QString BackupJobCard::lastRunText(const std::optional<BackupOutcome>& outcome, const QDateTime& now)
{
    if (!outcome)
        return QStringLiteral("never");
    const qint64 seconds = outcome->date.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("just now");
    return relativeAbbreviated(seconds);
}

// An unknown provider ID still yields a name: the job's remote name stands in for the display
// name.
QString BackupJobCard::destinationName(const BackupJob& job)
{
    if (const auto provider = BackupProvider::provider(job.providerID))
        return provider->displayName;
    return job.remoteName;
}

// Computes what the card shows from its arguments alone and touches no widget, so a given moment
// can be passed in to get a repeatable result. The parts are filled in turn: chip, table rows or
// progress, notices, and last the button set.
Look BackupJobCard::look(const Inputs& in, const QDateTime& now)
{
    Look l;
    l.name = in.job.name;
    l.route = in.job.routeSummary();

    using HK = BackupJobStore::Health::Kind;
    const HK health = in.health.kind;
    // The order is the priority: running and waiting hide the health, so a failed job that runs
    // again shows "Running". The last branch takes each health kind not named before it.
    if (in.isRunning) {
        l.chip = QStringLiteral("Running");
        l.chipTone = Look::Tone::accent;
    } else if (in.isQueued) {
        l.chip = QStringLiteral("Waiting");
        l.chipTone = Look::Tone::warning;
    } else if (health == HK::failed) {
        l.chip = QStringLiteral("Failed");
        l.chipTone = Look::Tone::danger;
    } else if (health == HK::needsAccess) {
        l.chip = QStringLiteral("Needs your OK");
        l.chipTone = Look::Tone::warning;
    } else if (health == HK::healthy) {
        l.chip = QStringLiteral("Healthy");
        l.chipTone = Look::Tone::success;
    } else if (health == HK::neverRun) {
        l.chip = QStringLiteral("Not run yet");
        l.chipTone = Look::Tone::secondary;
    } else {
        l.chip = QStringLiteral("Behind");
        l.chipTone = Look::Tone::warning;
    }

    l.running = in.isRunning;
    if (!in.isRunning) {
        const bool ran = in.outcome.has_value();
        const QString dash = QStringLiteral("\u2014");
        // apply() writes these rows by index, so their order must stay that of the labels in
        // build(): Runs, Covers, Skips, Took. Without an outcome the states are absent and the
        // cells stay grey. The rows are filled for a resting job only, as the table is hidden
        // during a run.
        l.rows = {
            {QStringLiteral("Runs"),
             in.job.schedule ? in.job.schedule->summary() : QStringLiteral("Only when you ask"),
             lastRunText(in.outcome, now),
             !ran ? Look::RowState::absent : (health == HK::healthy ? Look::RowState::good : Look::RowState::notGood)},
            {QStringLiteral("Covers"), BackupText::expectationSummary(in.expectation),
             ran ? QStringLiteral("last run sent ") + BackupText::outcomeSummary(in.outcome) : dash,
             !ran ? Look::RowState::absent : (in.outcome->succeeded ? Look::RowState::good : Look::RowState::notGood)},
            {QStringLiteral("Skips"), BackupText::skipRuleSummary(in.job), dash, Look::RowState::absent},
            {QStringLiteral("Took"), dash, ran ? in.outcome->durationText() : dash, Look::RowState::absent},
        };
    } else {
        const BackupProgress& p = in.progress;
        const QString destination = destinationName(in.job);
        // The phase is read from the counters, furthest stage first: any byte, file or current
        // file means uploading, any check means comparing, and otherwise the run is still listing.
        // Testing checks first would keep the card on comparing after transfers have begun.
        if (p.bytesDone > 0 || p.filesDone > 0 || p.currentFile) {
            l.phase = Look::Phase::uploading;
            // An unknown total counts as no progress, which avoids a division by zero. 1,500 of
            // 4,000 bytes give 0.375, and rounding down shows 37. Rounding down also keeps 99.9 %
            // from reading as 100.
            l.fraction = p.bytesTotal < 1 ? 0.0 : std::clamp(double(p.bytesDone) / double(p.bytesTotal), 0.0, 1.0);
            l.percent = int(std::floor(l.fraction * 100));
            l.remaining = p.remainingText() + QStringLiteral(" left");
            l.filesText = p.filesText();
            l.bytesText = BackupByteFormat::format(p.bytesDone, BackupByteFormat::Units::megabytesToGigabytes);
            // The total is added only when it is known; until then the text shows just the amount
            // done.
            if (p.bytesTotal >= 1)
                l.bytesText += QStringLiteral(" / ")
                    + BackupByteFormat::format(p.bytesTotal, BackupByteFormat::Units::megabytesToGigabytes);
            l.rateText = p.rateText();
            if (const auto perSecond = p.filesPerSecondText())
                l.rateText += QStringLiteral(" \u00B7 ") + *perSecond;
            if (p.currentFile) {
                // Only the file name is kept, since the full path would rarely fit on the line;
                // the percentage follows when the progress has one.
                QString file = lastComponent(*p.currentFile);
                if (p.currentFilePercent)
                    file += QStringLiteral(" \u2014 ") + QString::number(*p.currentFilePercent) + QLatin1Char('%');
                l.currentFile = file;
            }
        } else if (p.checksDone > 0 || p.checksTotal > 0) {
            l.phase = Look::Phase::comparing;
            l.phaseTitle = QStringLiteral("Checking what\u2019s changed\u2026");
            // With a known number of checks the detail shows done and total. Before that it uses
            // the expected file count, and without an expectation it names no number.
            if (p.checksTotal >= 1)
                l.phaseDetail = QORFormat::count(p.checksDone) + QStringLiteral(" of ") + QORFormat::count(p.checksTotal)
                    + QStringLiteral(" files compared with ") + destination
                    + QStringLiteral(". Only what changed will move.");
            else if (in.expectation)
                l.phaseDetail = QStringLiteral("Comparing ") + QORFormat::count(in.expectation->files)
                    + QStringLiteral(" files with ") + destination
                    + QStringLiteral(". Transfers start once this finishes.");
            else
                l.phaseDetail =
                    QStringLiteral("Comparing your folder with the cloud. Transfers start once this finishes.");
        } else {
            l.phase = Look::Phase::listing;
            l.phaseTitle = QStringLiteral("Listing files\u2026");
            // Zero listed files says that the destination is being asked; from the first file on
            // the running count shows that the listing moves.
            if (p.listedObjects < 1)
                l.phaseDetail = QStringLiteral("Asking ") + destination
                    + QStringLiteral(" what it already has. Nothing moves until this finishes.");
            else
                l.phaseDetail = QORFormat::count(p.listedObjects) + QStringLiteral(" files listed so far on ")
                    + destination + QStringLiteral(". Checking starts when the listing finishes.");
        }
        // During an upload the remaining time is shown instead. In the earlier phases the elapsed
        // time appears from one full minute on.
        if (l.phase != Look::Phase::uploading && p.elapsedSeconds >= 60)
            l.elapsed = p.elapsedText();
        if (in.lastActivityAt) {
            const qint64 quiet = in.lastActivityAt->secsTo(now);
            // The limit is exclusive and the minutes are rounded down: 300 s of silence give no
            // notice, 301 s give "5 min" and 450 s give "7 min". Without a last activity time
            // there is nothing to measure and no notice.
            if (quiet > 300)
                l.stallNotice = QStringLiteral("Possibly stalled \u2014 nothing has moved for ")
                    + QString::number(quiet / 60)
                    + QStringLiteral(" min. A wedged connection retries itself; past 4 hours the run is stopped "
                                     "automatically.");
        }
    }

    // The last run's notice stays while a new one runs: it says what the
    // backup holds until this run has ended.
    if (health == HK::behind || health == HK::failed)
        l.healthNotice = in.health.message;
    else if (health == HK::neverRun)
        l.healthNotice = QStringLiteral("Run it once to confirm everything is set up.");

    if (in.passwordUnconfirmed) {
        // A job without encryption settings leaves the name empty; the warning itself depends on
        // the flag alone.
        const QString name = in.job.encryption ? BackupText::trimBlanks(in.job.encryption->keyName) : QString();
        l.passwordWarning = QStringLiteral("Password not confirmed saved \u2014 save \u201C") + name
            + QStringLiteral("\u201D in your password manager. Without it this backup can never be opened.");
    }
    // The callback doubles as the condition: without onApproveDisk there would be nothing for the
    // button to do, so the whole notice stays away.
    if (in.onApproveDisk && !in.isRunning)
        l.diskApprovalText = BackupDiskApproval::wrongDriveText(in.job);
    // Needs the problem as well as a way to fix it. apply() dereferences scheduleProblem on the
    // strength of this flag, so the test for the problem must stay part of it.
    l.showsScheduleProblem = in.scheduleProblem && in.onFixSchedule && !in.isRunning;
    l.showsAccessRow = bool(in.onCheckAccess) && !in.isRunning;

    // Exactly one button set is chosen, first match first. A run started by the schedule or the
    // command line shows a text without a Pause button; a run with neither mark can be paused.
    // Waiting comes before an access check, and a job at rest gets run and edit.
    if (in.isRunning && in.isScheduledRun)
        l.buttons = Look::Buttons::onSchedule;
    else if (in.isRunning && in.isCommandLineRun)
        l.buttons = Look::Buttons::commandLine;
    else if (in.isRunning)
        l.buttons = Look::Buttons::pause;
    else if (in.isQueued)
        l.buttons = Look::Buttons::queued;
    else if (in.isCheckingAccess)
        l.buttons = Look::Buttons::checkingAccess;
    else
        l.buttons = Look::Buttons::runAndEdit;
    return l;
}

// The order matters: the inputs are stored first because build() reads the access state and source
// path from them, and build() comes before apply(), which writes through the widget pointers made
// there.
BackupJobCard::BackupJobCard(const Inputs& inputs, QWidget* parent)
    : BackupSurface(BackupSurface::card(), parent)
    , m_inputs(inputs)
    , m_stallTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("backupJobCard"));
    // The stall notice grows without any new input while a run is quiet.
    m_stallTimer->setInterval(30'000);
    // Each tick runs look() again for the current time, which lets the quiet minutes grow.
    connect(m_stallTimer, &QTimer::timeout, this, &BackupJobCard::apply);
    build();
    apply();
}

BackupJobCard::~BackupJobCard() = default;

// Replaces the inputs as a whole. The button handlers look up their callbacks in m_inputs when
// clicked, so nothing has to be reconnected.
void BackupJobCard::setInputs(const Inputs& inputs)
{
    m_inputs = inputs;
    apply();
}

// Creates the widgets for every state once; apply() later just fills, shows and hides them.
// Widgets made without a parent are taken over by the card when they enter its layouts.
void BackupJobCard::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_name = BackupViews::text({}, BackupViews::font(15, QFont::DemiBold), QORTheme::textPrimary());
    m_name->setObjectName(QStringLiteral("jobName"));
    titles->addWidget(m_name);
    m_route = BackupViews::text({}, BackupViews::font(12), QORTheme::textSecondary(), true);
    m_route->setObjectName(QStringLiteral("jobRoute"));
    titles->addWidget(m_route);
    header->addLayout(titles, 1);
    // apply() casts m_chip back to Chip, so this must remain the type created here.
    auto* chip = new Chip;
    chip->setObjectName(QStringLiteral("statusChip"));
    m_chip = chip;
    header->addWidget(m_chip, 0, Qt::AlignTop);
    column->addLayout(header);

    // Summary table.
    auto* table = new SummaryTable;
    m_table = table;
    QFont headFont = QORType::sectionLabel();
    headFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    const QStringList heads = {QString(), QStringLiteral("EXPECTED"), QStringLiteral("ACTUALLY")};
    for (int c = 0; c < 3; ++c) {
        auto* cell = BackupViews::text(heads[c], headFont, QORTheme::textSecondary());
        cell->setContentsMargins(11, 7, 11, 7);
        table->grid()->addWidget(cell, 0, c);
        // The first heading is empty, but its cell still has the header's height, which
        // SummaryTable uses for the darker band.
        if (c == 0)
            table->headerCell = cell;
    }
    // Same order as the rows in look(). The labels also end up in the object names, for example
    // "expectedRuns" and "actualRuns".
    const QStringList labels = {QStringLiteral("Runs"), QStringLiteral("Covers"), QStringLiteral("Skips"),
                                QStringLiteral("Took")};
    for (int r = 0; r < 4; ++r) {
        auto* label = BackupViews::text(labels[r], BackupViews::font(12), QORTheme::textSecondary());
        label->setContentsMargins(11, 8, 11, 8);
        label->setFixedWidth(96);
        table->grid()->addWidget(label, r + 1, 0);
        auto* expected = BackupViews::text({}, BackupViews::font(12), QORTheme::textPrimary(), true);
        expected->setContentsMargins(11, 8, 11, 8);
        expected->setObjectName(QStringLiteral("expected%1").arg(labels[r]));
        table->grid()->addWidget(expected, r + 1, 1);
        // Expected and actual cells are appended in pairs, so one index reaches both halves of a
        // row in apply().
        m_expectedCells << expected;
        auto* actual = BackupViews::text({}, BackupViews::mono(12), QORTheme::textSecondary(), true);
        actual->setContentsMargins(11, 8, 11, 8);
        actual->setObjectName(QStringLiteral("actual%1").arg(labels[r]));
        table->grid()->addWidget(actual, r + 1, 2);
        m_actualCells << actual;
    }
    column->addWidget(m_table);

    // Running section.
    m_running = new QWidget;
    auto* running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(9);
    // Shown while listing and comparing, when there is no share to draw; m_upload takes its place
    // once data moves.
    m_phaseRow = new QWidget;
    auto* phase = new QHBoxLayout(m_phaseRow);
    phase->setContentsMargins(0, 0, 0, 0);
    phase->setSpacing(10);
    phase->addWidget(new BusySpinner(14));
    auto* phaseTexts = new QVBoxLayout;
    phaseTexts->setSpacing(2);
    m_phaseTitle = BackupViews::text({}, BackupViews::font(13, QFont::Medium), QORTheme::textPrimary());
    m_phaseTitle->setObjectName(QStringLiteral("phaseTitle"));
    phaseTexts->addWidget(m_phaseTitle);
    m_phaseDetail = BackupViews::text({}, BackupViews::caption(), QORTheme::textSecondary(), true);
    m_phaseDetail->setObjectName(QStringLiteral("phaseDetail"));
    phaseTexts->addWidget(m_phaseDetail);
    phase->addLayout(phaseTexts, 1);
    m_elapsed = BackupViews::text({}, BackupViews::mono(11), QORTheme::textSecondary());
    phase->addWidget(m_elapsed);
    running->addWidget(m_phaseRow);

    m_upload = new QWidget;
    auto* upload = new QVBoxLayout(m_upload);
    upload->setContentsMargins(0, 0, 0, 0);
    upload->setSpacing(9);
    auto* percentRow = new QHBoxLayout;
    percentRow->setSpacing(2);
    // Size and weight come from the font helper, the family from the metric font; the small
    // percent sign beside it shares the baseline.
    QFont big = BackupViews::font(28, QFont::DemiBold);
    big.setFamily(QORType::metric().family());
    m_percent = BackupViews::text({}, big, QORTheme::textPrimary());
    m_percent->setObjectName(QStringLiteral("percent"));
    percentRow->addWidget(m_percent, 0, Qt::AlignBaseline);
    percentRow->addWidget(BackupViews::text(QStringLiteral("%"), BackupViews::font(15), QORTheme::textSecondary()), 0,
                          Qt::AlignBaseline);
    percentRow->addStretch();
    m_remaining = BackupViews::text({}, BackupViews::font(12), QORTheme::textSecondary());
    percentRow->addWidget(m_remaining, 0, Qt::AlignBaseline);
    upload->addLayout(percentRow);
    m_bar = new LinearBar;
    upload->addWidget(m_bar);
    auto* stats = new QHBoxLayout;
    m_files = BackupViews::text({}, BackupViews::mono(11), QORTheme::textSecondary());
    m_bytes = BackupViews::text({}, BackupViews::mono(11), QORTheme::textSecondary());
    m_bytes->setObjectName(QStringLiteral("bytes"));
    m_rate = BackupViews::text({}, BackupViews::mono(11), QORTheme::textSecondary());
    stats->addWidget(m_files);
    stats->addStretch();
    stats->addWidget(m_bytes);
    stats->addStretch();
    stats->addWidget(m_rate);
    upload->addLayout(stats);
    m_currentFileRow = new QWidget;
    auto* fileRow = new QHBoxLayout(m_currentFileRow);
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(6);
    fileRow->addWidget(new SymbolView(QStringLiteral("arrow.up.circle"), QORTheme::textSecondary(), 11));
    // Elided, so that a long file name is shortened instead of widening the card; apply() puts the
    // untruncated text in the tooltip.
    m_currentFile = ActivityViews::elidedLabel({}, QORTextStyle::caption);
    m_currentFile->setFont(BackupViews::mono(11));
    fileRow->addWidget(m_currentFile, 1);
    upload->addWidget(m_currentFileRow);
    running->addWidget(m_upload);

    m_stallRow = noticeRow(QStringLiteral("exclamationmark.triangle"), &m_stallText);
    m_stallText->setObjectName(QStringLiteral("stallNotice"));
    running->addWidget(m_stallRow);
    column->addWidget(m_running);

    // Notices.
    m_healthRow = noticeRow(QStringLiteral("exclamationmark.triangle"), &m_healthText);
    m_healthText->setObjectName(QStringLiteral("healthNotice"));
    column->addWidget(m_healthRow);


    auto* password = new BackupSurface(BackupSurface::tinted(QORTheme::warning(), 0.12));
    password->setAccessibleName(QStringLiteral("Encryption password not yet confirmed as saved"));
    auto* passwordRow = new QHBoxLayout(password);
    passwordRow->setContentsMargins(8, 8, 8, 8);
    passwordRow->setSpacing(6);
    passwordRow->addWidget(new SymbolView(QStringLiteral("key.fill"), QORTheme::warningTint(), 12), 0, Qt::AlignTop);
    m_passwordText = BackupViews::text({}, BackupViews::caption(QFont::DemiBold), QORTheme::warningTint(), true);
    m_passwordText->setObjectName(QStringLiteral("passwordWarning"));
    passwordRow->addWidget(m_passwordText, 1);
    m_passwordWidget = password;
    column->addWidget(password);

    auto* disk = new BackupSurface(BackupSurface::tinted(QORTheme::warning(), 0.12));
    auto* diskColumn = new QVBoxLayout(disk);
    diskColumn->setContentsMargins(8, 8, 8, 8);
    diskColumn->setSpacing(8);
    auto* diskLine = new QHBoxLayout;
    diskLine->setSpacing(6);
    diskLine->addWidget(new SymbolView(QStringLiteral("externaldrive.badge.questionmark"), QORTheme::warningTint(), 12),
                        0, Qt::AlignTop);
    m_diskText = BackupViews::text({}, BackupViews::caption(), QORTheme::warningTint(), true);
    m_diskText->setObjectName(QStringLiteral("diskApproval"));
    diskLine->addWidget(m_diskText, 1);
    diskColumn->addLayout(diskLine);
    // Goes through askToApproveDisk() and not straight to the callback, because the change needs a
    // confirmation first.
    auto* approve = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Use this disk from now on"));
    connect(approve, &QPushButton::clicked, this, &BackupJobCard::askToApproveDisk);
    diskColumn->addWidget(approve, 0, Qt::AlignLeft);
    m_diskWidget = disk;
    column->addWidget(disk);

    // Starts with an empty problem, as there may be none yet. apply() sets the real one whenever
    // it shows the row.
    m_problemRow = new BackupScheduleProblemRow(ScheduleProblem{}, [this] {
        if (m_inputs.onFixSchedule)
            m_inputs.onFixSchedule();
    });
    column->addWidget(m_problemRow);
    // State and path are starting values; apply() passes the current ones on with each change of
    // the inputs.
    m_accessRow = new BackupAccessRow(m_inputs.access, m_inputs.job.sourcePath, [this] {
        if (m_inputs.onCheckAccess)
            m_inputs.onCheckAccess();
    });
    column->addWidget(m_accessRow);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    // Texts and buttons of all the button sets sit side by side in this one row. Hidden widgets
    // take no room in the layout, so the visible ones move to the left, against the stretch at the
    // end.
    buttons->setSpacing(8);
    auto* scheduled = BackupViews::text(QStringLiteral("Running on its schedule"), BackupViews::caption(),
                                        QORTheme::textSecondary());
    m_scheduleText = scheduled;
    buttons->addWidget(scheduled);
    m_commandLineText = BackupViews::text(QStringLiteral("Running from the command line"), BackupViews::caption(),
                                          QORTheme::textSecondary());
    buttons->addWidget(m_commandLineText);
    m_pause = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Pause"));
    m_queuedText = BackupViews::text(QStringLiteral("Starts when the current backup finishes"), BackupViews::caption(),
                                     QORTheme::textSecondary());
    buttons->addWidget(m_queuedText);
    m_cancel = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"));
    m_checkRow = new BackupPreRunCheckRow([this] {
        if (m_inputs.onCancelAccessCheck)
            m_inputs.onCancelAccessCheck();
    });
    m_run = new QORButton(QORButtonStyle::primary, QStringLiteral("Back up now"));
    m_edit = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Edit"));
    for (QORButton* b : {m_pause, m_cancel, m_run, m_edit})
        b->setFixedHeight(32);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_checkRow);
    buttons->addWidget(m_run);
    buttons->addWidget(m_edit);
    buttons->addStretch();
    // Pause and Cancel both call onCancel; the wording differs because Pause shows for a running
    // job and Cancel for a waiting one.
    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (m_inputs.onCancel)
            m_inputs.onCancel();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_inputs.onCancel)
            m_inputs.onCancel();
    });
    connect(m_run, &QPushButton::clicked, this, [this] {
        if (m_inputs.onRun)
            m_inputs.onRun();
    });
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_inputs.onEdit)
            m_inputs.onEdit();
    });
    column->addLayout(buttons);
}

// Brings the widgets in line with m_inputs at the present moment. It runs after each setInputs()
// and on the timer, so it has to be repeatable: it sets visibility both ways and creates nothing.
void BackupJobCard::apply()
{
    m_look = look(m_inputs);
    const Look& l = m_look;

    m_name->setText(l.name);
    m_route->setText(l.route);
    m_chip->setText(l.chip.toUpper());
    static_cast<Chip*>(m_chip)->setTone(l.chipTone);

    m_table->setVisible(!l.running);
    // Both bounds are checked because the rows are empty during a run; the hidden table then keeps
    // its last texts until the job rests again.
    for (int i = 0; i < l.rows.size() && i < m_expectedCells.size(); ++i) {
        m_expectedCells[i]->setText(l.rows[i].expected);
        m_actualCells[i]->setText(l.rows[i].actual);
        m_actualCells[i]->setTextColor(stateColor(l.rows[i].state));
    }

    m_running->setVisible(l.running);
    if (l.running) {
        const bool uploading = l.phase == Look::Phase::uploading;
        // One of the two is visible at a time, and only that one is filled; the other keeps older
        // values that nobody sees.
        m_phaseRow->setVisible(!uploading);
        m_upload->setVisible(uploading);
        if (uploading) {
            m_percent->setText(QString::number(l.percent));
            m_remaining->setText(l.remaining);
            m_bar->setFraction(l.fraction);
            m_files->setText(l.filesText);
            m_bytes->setText(l.bytesText);
            m_rate->setText(l.rateText);
            m_currentFileRow->setVisible(l.currentFile.has_value());
            if (l.currentFile) {
                m_currentFile->setText(*l.currentFile);
                m_currentFile->setToolTip(*l.currentFile);
            }
        } else {
            m_phaseTitle->setText(l.phaseTitle);
            m_phaseDetail->setText(l.phaseDetail);
            m_elapsed->setVisible(l.elapsed.has_value());
            m_elapsed->setText(l.elapsed.value_or(QString()));
        }
        m_stallRow->setVisible(l.stallNotice.has_value());
        m_stallText->setText(l.stallNotice.value_or(QString()));
        // start() on an active timer would begin the 30 s anew, and frequent progress would keep
        // pushing the tick back.
        if (!m_stallTimer->isActive())
            m_stallTimer->start();
    } else {
        m_stallTimer->stop();
    }

    m_healthRow->setVisible(l.healthNotice.has_value());
    m_healthText->setText(l.healthNotice.value_or(QString()));
    m_passwordWidget->setVisible(l.passwordWarning.has_value());
    m_passwordText->setText(l.passwordWarning.value_or(QString()));
    m_diskWidget->setVisible(l.diskApprovalText.has_value());
    m_diskText->setText(l.diskApprovalText.value_or(QString()));
    m_problemRow->setVisible(l.showsScheduleProblem);
    // The dereference relies on look(), which sets the flag only when a problem is present.
    if (l.showsScheduleProblem)
        m_problemRow->setProblem(*m_inputs.scheduleProblem);
    m_accessRow->setVisible(l.showsAccessRow);
    // Updated even while hidden, so the row is current as soon as it appears.
    m_accessRow->setState(m_inputs.access, m_inputs.job.sourcePath);

    m_scheduleText->setVisible(l.buttons == Look::Buttons::onSchedule);
    m_commandLineText->setVisible(l.buttons == Look::Buttons::commandLine);
    m_pause->setVisible(l.buttons == Look::Buttons::pause);
    // Waiting is the one set that combines a text with a button: the explanation and Cancel appear
    // together.
    m_queuedText->setVisible(l.buttons == Look::Buttons::queued);
    m_cancel->setVisible(l.buttons == Look::Buttons::queued);
    m_checkRow->setVisible(l.buttons == Look::Buttons::checkingAccess);
    m_run->setVisible(l.buttons == Look::Buttons::runAndEdit);
    m_edit->setVisible(l.buttons == Look::Buttons::runAndEdit);
}

// Finds a button by its exact caption, including those inside nested rows such as the disk notice.
// isVisibleTo() asks whether it would show along with the card, so this also works before the card
// is on screen; a hidden button or unknown caption gives null.
QORButton* BackupJobCard::button(const QString& text) const
{
    for (QORButton* b : findChildren<QORButton*>()) {
        if (b->text() == text && b->isVisibleTo(this))
            return b;
    }
    return nullptr;
}

// Asks before the disk is accepted, through the confirmDisk hook when one is set and otherwise
// through a message box. m_confirmingDisk covers the time the question is open, so a second click
// doesn't open another one.
void BackupJobCard::askToApproveDisk()
{
    if (m_confirmingDisk)
        return;
    const QString title = QStringLiteral("Use this disk for this backup from now on?");
    const QString message = BackupDiskApproval::confirmationText(m_inputs.job);
    if (confirmDisk) {
        m_confirmingDisk = true;
        // The hook answers before it returns, so the flag can be cleared right after it. The
        // callback is tested afterwards because the inputs may have been replaced while the
        // question was open.
        const bool approved = confirmDisk(this, title, message);
        m_confirmingDisk = false;
        if (approved && m_inputs.onApproveDisk)
            m_inputs.onApproveDisk();
        return;
    }
    QMessageBox* box = QORDialogs::warningBox(window(), title, title, message);
    // open() returns at once and nobody keeps the box, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* use = box->addButton(QStringLiteral("Use this disk"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    m_confirmingDisk = true;
    // The card can be destroyed while the box is up. The guarded pointer turns null in that case,
    // and the handlers test it before touching a member.
    QPointer<BackupJobCard> self(this);
    // finished also arrives when the box is dismissed without a choice, so the flag is cleared on
    // every way out. The result code says little with custom buttons; the clicked button is
    // compared instead.
    connect(box, &QMessageBox::finished, this, [self, box, use] {
        if (!self)
            return;
        self->m_confirmingDisk = false;
        // The job may have changed while the question was up: act on the
        // action the card holds now.
        if (box->clickedButton() == use && self->m_inputs.onApproveDisk)
            QTimer::singleShot(0, self, [self] {
                // Runs on a later turn of the event loop, after the box's handler has returned.
                // Card and callback are tested again, because either may have gone by then.
                if (self && self->m_inputs.onApproveDisk)
                    self->m_inputs.onApproveDisk();
            });
    });
    // Doesn't block: the function ends here with m_confirmingDisk still set, and the finished
    // handler clears it.
    box->open();
}
