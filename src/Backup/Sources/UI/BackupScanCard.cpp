/*
 * Draws the card from four stored values: the scan result, whether a scan is running, the count so
 * far and whether the user has a skip list of their own. The setters store a value and call
 * rebuild(), which empties the layout and creates the widgets anew, so nothing on screen is
 * patched in place and pointers to the old widgets die with each pass. A header comes first, then
 * either a progress row or the results: figures, sparse image notice, skipped rules and advice.
 * Clicks leave as signals; accepting advice changes nothing here until the owner sets new values.
 */
#include "Backup/Sources/UI/BackupScanCard.h"

#include "Backup/Sources/BackupByteFormat.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace BackupSourcesWidgets;

namespace {

QFont systemFont(double size, QFont::Weight weight)
{
    return QORType::system(size, weight);
}

QFont monoFont(double size)
{
    return QORTheme::mono(size);
}

} // namespace

BackupScanCard::BackupScanCard(QWidget* parent)
    : Panel(QORTheme::insetFill(0.2).color(), QORTheme::border().color(), 12, parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(15, 15, 15, 15);
    m_layout->setSpacing(13);
    // The vertical Maximum policy keeps the card from growing past its size hint, so spare height
    // in the sheet isn't spread between the rows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The header has to be there before the owner sets anything.
    rebuild();
}

// An empty optional takes the card back to its header alone, unless a scan is running.
void BackupScanCard::setScan(const std::optional<BackupScan>& scan)
{
    m_scan = scan;
    rebuild();
}

// Touches neither the stored scan nor the count. When scanning ends without a new setScan(), the
// earlier figures come back, and a new run starts from the old count unless the owner resets it.
void BackupScanCard::setScanning(bool scanning)
{
    m_scanning = scanning;
    rebuild();
}

void BackupScanCard::setScannedSoFar(qint64 files)
{
    m_scannedSoFar = files;
    // The count appears only in the progress row, so outside a scan it is just kept, and the
    // rebuild made by setScanning(true) picks it up.
    if (m_scanning)
        rebuild();
}

// Decides only whether "Apply all" is offered; the buttons of the single groups stay.
void BackupScanCard::setHasOwnSkipList(bool own)
{
    m_ownSkipList = own;
    rebuild();
}

// Counts files, not bytes. With 150 files excluded and 50 included the share is 75%.
QString BackupScanCard::skipExplanation(const BackupScan& scan)
{
    const qint64 total = scan.excludedFiles + scan.includedFiles;
    // An empty folder has a total of 0; the share is then 0 and the last sentence is returned.
    const double share = total == 0 ? 0 : double(scan.excludedFiles) / double(total) * 100;
    // The cast cuts off the fraction, so 999 of 1000 files reads 99% and 100% appears only when no
    // file is left to upload. 3 of 1000 gives 0 and takes the "less than 1%" branch.
    const auto percent = qint64(share);
    const QString rest = QStringLiteral(" of the files to upload. They're all rebuildable — dependencies, build "
                                        "output and caches — and cloud backups are slowed by the number of files "
                                        "far more than by their size.");
    if (percent >= 1)
        return QStringLiteral("Skipping these removes ") + QString::number(percent) + u'%' + rest;
    // Some files skipped, yet under one percent: say so rather than "0%" or "nothing".
    if (scan.excludedFiles > 0)
        return QStringLiteral("Skipping these removes less than 1%") + rest;
    return QStringLiteral("Nothing in this folder matches the skip list.");
}

QString BackupScanCard::ruleLabel(const QString& rule)
{
    QString label = rule;
    if (label.endsWith(QLatin1String("/**")))
        label.chop(3);
    if (label.startsWith(QLatin1String("**/")))
        label.remove(0, 3);
    // Strips the stars left at either end and keeps those inside, so "a*b" is unchanged. The begin
    // < end bound stops the scan on a rule made of stars alone, which gives an empty label.
    qsizetype begin = 0;
    qsizetype end = label.size();
    while (begin < end && label[begin] == u'*')
        ++begin;
    while (end > begin && label[end - 1] == u'*')
        --end;
    return label.mid(begin, end - begin);
}

QString BackupScanCard::progressText(qint64 scannedSoFar)
{
    // Until the first file is counted the text carries no number, rather than showing a zero.
    if (scannedSoFar < 1)
        return QStringLiteral("Looking through your folder…");
    return QStringLiteral("Looking through your folder — ") + QLocale().toString(scannedSoFar)
        + QStringLiteral(" files so far");
}

QString BackupScanCard::adviceFigure(const BackupAdvice& advice)
{
    return QLocale().toString(advice.files) + (advice.files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
        + QStringLiteral(" · ") + BackupByteFormat::format(advice.bytes, BackupByteFormat::Units::any);
}

// The text must match exactly. The search is recursive, so it also reaches the buttons inside the
// advice panels; where several read "Skip these" the first one found is returned. The pointer is
// good only until the next rebuild().
QPushButton* BackupScanCard::button(const QString& text) const
{
    const auto buttons = findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void BackupScanCard::rebuild()
{
    // Deletes the old widgets at once, not through the event loop, so button() can't find one from
    // the previous pass. The layout itself stays and is filled again.
    clearLayout(m_layout);
    const QColor secondary = QORTheme::textSecondary().color();

    auto* header = new QHBoxLayout;
    header->addWidget(text(QStringLiteral("What will be backed up"), systemFont(15, QFont::DemiBold),
                           QORTheme::textPrimary().color(), false, this));
    header->addStretch(1);
    auto* edit = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Edit skip list…"), this);
    // The header is shown in every state, but the skip list can't be opened while a scan is
    // running.
    edit->setEnabled(!m_scanning);
    connect(edit, &QPushButton::clicked, this, &BackupScanCard::editRulesRequested);
    header->addWidget(edit);
    m_layout->addLayout(header);

    if (m_scanning) {
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        auto* spinner = new QProgressBar(this);
        // An equal minimum and maximum turns the bar into a busy indicator, since the total isn't
        // known during the scan.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 6);
        row->addWidget(spinner);
        row->addWidget(text(progressText(m_scannedSoFar), QORType::callout(), secondary, false, this));
        row->addStretch(1);
        m_layout->addLayout(row);
        // Stops here even when m_scan still holds an earlier result, so old figures never stand
        // beside a running scan.
        return;
    }
    if (!m_scan)
        return;
    const BackupScan& scan = *m_scan;

    // Figures.
    auto* figures = new QHBoxLayout;
    figures->setSpacing(20);
    // Adds one column, a small upper-case label over its value, to the figures row. It captures by
    // reference and is called only within this function.
    auto figure = [&](const QString& label, const QString& value, const QColor& color) {
        auto* column = new QVBoxLayout;
        column->setSpacing(3);
        QFont labelFont = QORType::sectionLabel();
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        column->addWidget(text(label.toUpper(), labelFont, secondary, false, this));
        column->addWidget(text(value, systemFont(13, QFont::Medium), color, false, this));
        figures->addLayout(column);
    };
    figure(QStringLiteral("Backing up"), scan.includedSummary(), QORTheme::accent().color());
    figure(QStringLiteral("Skipping"), scan.excludedSummary(), secondary);
    figures->addStretch(1);
    m_layout->addLayout(figures);

    // Sparse disk images.
    if (const auto notice = scan.sparseNotice()) {
        auto* note = new Panel(QORTheme::warning().color(0.10), std::nullopt, 8, this);
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        row->addWidget(symbol(QStringLiteral("info.circle"), QORTheme::warningTint().color(), 14, note), 0,
                       Qt::AlignTop);
        row->addWidget(text(*notice, QORType::caption(), secondary, true, note), 1);
        m_layout->addWidget(note);
    }

    // Skipped rules, the largest five.
    if (!scan.skipped.empty()) {
        auto* column = new QVBoxLayout;
        column->setSpacing(7);
        column->setContentsMargins(0, 3, 0, 0);
        column->addWidget(text(skipExplanation(scan), QORType::caption(), secondary, true, this));
        // Takes the first five in the order the scan gives them; nothing is sorted here, so
        // "largest" rests on that order.
        for (size_t i = 0; i < std::min<size_t>(5, scan.skipped.size()); ++i) {
            auto* row = new QHBoxLayout;
            row->addWidget(text(ruleLabel(scan.skipped[i].rule), monoFont(12), QORTheme::textPrimary().color(),
                                false, this));
            row->addStretch(1);
            row->addWidget(text(scan.skipped[i].summaryText(), systemFont(11, QFont::Normal), secondary, false, this));
            column->addLayout(row);
        }
        // With eight rules, five are listed and the line reads "and 3 more rules"; with exactly
        // five there is no such line.
        if (scan.skipped.size() >= 6) {
            column->addWidget(text(QStringLiteral("and ") + QString::number(scan.skipped.size() - 5)
                                       + QStringLiteral(" more rules"),
                                   QORType::textStyle(QORTextStyle::caption2), QORTheme::textTertiary().color(),
                                   false, this));
        }
        m_layout->addLayout(column);
    }

    // Advice.
    const std::vector<BackupAdvice> advice = scan.applicableAdvice();
    if (advice.empty())
        return;
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QORTheme::border().color().name()));
    m_layout->addSpacing(2 - m_layout->spacing() + 2);
    m_layout->addWidget(divider);

    auto* heading = new QHBoxLayout;
    heading->addWidget(text(QStringLiteral("Could skip more"), systemFont(13, QFont::DemiBold),
                            QORTheme::textPrimary().color(), false, this));
    heading->addStretch(1);
    // One group has its own button already, and with the user's own skip list groups can be
    // accepted only one at a time.
    if (advice.size() >= 2 && !m_ownSkipList) {
        auto* all = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Apply all"), this);
        // The handler runs long after the local vector is gone, so it holds its own copy of the
        // groups, in the list type the signal takes.
        const QList<BackupAdvice> groups(advice.begin(), advice.end());
        connect(all, &QPushButton::clicked, this, [this, groups] { Q_EMIT adviceAccepted(groups); });
        heading->addWidget(all);
    }
    m_layout->addLayout(heading);

    for (const BackupAdvice& group : advice) {
        auto* panel = new Panel(QORTheme::cardFill().color(0.04), std::nullopt, 8, this);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(4);
        auto* row = new QHBoxLayout;
        row->addWidget(text(group.title, systemFont(12, QFont::Medium), QORTheme::textPrimary().color(), false, panel),
                       0, Qt::AlignBaseline);
        row->addWidget(text(adviceFigure(group), systemFont(11, QFont::Normal), QORTheme::accent().color(), false,
                            panel),
                       0, Qt::AlignBaseline);
        row->addStretch(1);
        auto* skip = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Skip these"), panel);
        // Sends the same signal as "Apply all" with a list of one, so the owner needs a single
        // handler. The group is captured by value because the loop variable doesn't outlive this
        // call.
        connect(skip, &QPushButton::clicked, this, [this, group] { Q_EMIT adviceAccepted({group}); });
        row->addWidget(skip);
        column->addLayout(row);
        column->addWidget(text(group.detail, QORType::textStyle(QORTextStyle::caption2), secondary, true, panel));
        m_layout->addWidget(panel);
    }
}
