/*
 * Edits the source half of a backup job in place on the shared draft: folder, subfolders and skip
 * rules. A change that affects coverage ends in startScan(), which clears the old result, takes
 * rules from scanRules() and hands them to the runner; its finished signal fills m_scan and the
 * card. File reads and writes for the shared skip list go to a worker, and their results come back
 * through callbacks. buildSourceCard(), addScanCard() and buildOwnSkipList() must all run before
 * refresh(), because it uses their widgets without null checks.
 */
#include "Backup/UI/BackupEditorSourceSection.h"

#include "Backup/Model/BackupJobStore.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupFolderModel.h"
#include "Backup/Sources/BackupScanRunner.h"
#include "Backup/Sources/BackupSkipList.h"
#include "Backup/Sources/UI/BackupExcludeEditor.h"
#include "Backup/Sources/UI/BackupFolderPicker.h"
#include "Backup/Sources/UI/BackupScanCard.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "Backup/UI/BackupEditorCard.h"
#include "Backup/UI/BackupEditorTexts.h"
#include "Backup/UI/BackupErrorRow.h"
#include "Backup/UI/BackupOwnSkipListSection.h"
#include "OS/FutureCall.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// One chooser for the whole process, created on first use. It is returned by reference so that
// setFolderChooser() can replace it for every section at once.
BackupEditorSourceSection::FolderChooser& sourceFolderChooser()
{
    static BackupEditorSourceSection::FolderChooser chooser = [](QWidget* parent) -> std::optional<QString> {
        return QORDialogs::chooseOne(parent, {.kind = QORDialogs::FileChooser::Kind::folder,
                                              .title = QStringLiteral("Choose")});
    };
    return chooser;
}

} // namespace

void BackupEditorSourceSection::setFolderChooser(FolderChooser chooser)
{
    sourceFolderChooser() = std::move(chooser);
}

// The draft is held by reference and must outlive this section. The skip text starts as the job's
// patterns joined by newlines, or empty when the job has no list of its own; from then on the text
// is kept apart from the parsed patterns.
BackupEditorSourceSection::BackupEditorSourceSection(BackupJob& draft, QWidget* sheetParent)
    : QObject(sheetParent),
      m_draft(draft),
      m_sheetParent(sheetParent),
      m_ownSkipText(draft.excludePatterns.value_or(QStringList()).join(QLatin1Char('\n'))),
      m_scanner(new BackupScanRunner(this))
{
    connect(m_scanner, &BackupScanRunner::progress, this, [this](qint64 counted) { m_scanCard->setScannedSoFar(counted); });
    // The result goes to two places: m_scan for the editor, and the job store under the draft's id
    // as the expected files and bytes. State and card are updated before the signals, so a slot
    // that reads scan() or isScanning() sees the finished scan.
    connect(m_scanner, &BackupScanRunner::finished, this, [this](const BackupScan& scan) {
        m_scan = scan;
        m_isScanning = false;
        m_scanCard->setScan(m_scan);
        m_scanCard->setScanning(false);
        BackupExpectation expectation;
        expectation.files = int(scan.includedFiles);
        expectation.bytes = scan.includedBytes;
        expectation.skippedFiles = int(scan.excludedFiles);
        expectation.scannedAt = QDateTime::currentDateTimeUtc();
        BackupJobStore::shared().setExpectation(expectation, m_draft.id);
        Q_EMIT scanFinished();
        Q_EMIT edited();
    });
    // No result arrives here, so m_scan stays empty as startScan() left it and no expectation is
    // stored.
    connect(m_scanner, &BackupScanRunner::stalled, this, [this] {
        m_isScanning = false;
        m_scanCard->setScanning(false);
    });

    // Each start() restarts the single shot, so typing leads to one scan 800 ms after the last
    // edit: edits at 0 and 500 ms scan at 1300 ms.
    m_skipDebounce.setSingleShot(true);
    m_skipDebounce.setInterval(800);
    connect(&m_skipDebounce, &QTimer::timeout, this, [this] {
        // A job's own rules can be edited before a folder is chosen, and then there is nothing to
        // scan.
        if (!m_draft.sourcePath.isEmpty())
            startScan();
    });
}

// --- Cards -----------------------------------------------------------------

QWidget* BackupEditorSourceSection::buildSourceCard()
{
    using BackupSourcesWidgets::text;
    auto* card = new BackupEditorCard(QStringLiteral("What to back up"));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_sourceLabel = text(QString(), QORTheme::mono(QORType::captionSize), QORTheme::textPrimary().color(), false, card);
    // With the horizontal size hint ignored, a long path can't force the sheet wider; refresh()
    // shortens the text instead.
    m_sourceLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_sourceLabel, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), card);
    connect(choose, &QPushButton::clicked, this, &BackupEditorSourceSection::chooseSourceFolder);
    row->addWidget(choose);
    card->content()->addLayout(row);

    m_subfolderBox = new QWidget(card);
    auto* box = new QVBoxLayout(m_subfolderBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(BackupEditorKit::divider(m_subfolderBox));
    auto* subRow = new QHBoxLayout;
    auto* subColumn = new QVBoxLayout;
    subColumn->setSpacing(3);
    m_subfolderSummary = text(QString(), QORType::system(12), QORTheme::textPrimary().color(), true, m_subfolderBox);
    m_subfolderList = text(QString(), QORTheme::mono(11), QORTheme::textSecondary().color(), true, m_subfolderBox);
    // Room for two lines plus 2 pixels, so a long selection can't stretch the card: a line spacing
    // of 14 gives 30.
    m_subfolderList->setMaximumHeight(QFontMetrics(QORTheme::mono(11)).lineSpacing() * 2 + 2);
    subColumn->addWidget(m_subfolderSummary);
    subColumn->addWidget(m_subfolderList);
    subRow->addLayout(subColumn, 1);
    auto* chooseFolders = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Choose folders\u2026"), m_subfolderBox);
    connect(chooseFolders, &QPushButton::clicked, this, [this, chooseFolders] {
        // The rules may come from the skip list file: read on a worker.
        chooseFolders->setEnabled(false);
        // scanRules() itself runs here, on the UI thread, and only the function it returns runs on
        // the worker, so the draft is never read from there. The button stays disabled until the
        // rules arrive, which keeps a second click from opening another picker; the QPointer
        // covers a card destroyed in the meantime.
        os::whenFinished(this, QtConcurrent::run(scanRules()),
                         [this, button = QPointer<QPushButton>(chooseFolders)](const QStringList& rules) {
            if (button)
                button->setEnabled(true);
            openFolderPicker(rules);
        });
    });
    subRow->addWidget(chooseFolders, 0, Qt::AlignTop);
    box->addLayout(subRow);
    card->content()->addWidget(m_subfolderBox);
    return card;
}

// Opens the picker on the draft's current folder and normalized selection. The draft changes only
// through the done signal; cancelling just closes the picker, and closing deletes it.
void BackupEditorSourceSection::openFolderPicker(const QStringList& rules)
{
    auto* model = new BackupFolderModel(m_draft.sourcePath, rules);
    auto* picker = new BackupFolderPicker(m_draft.sourcePath, rules,
                                          BackupFilterBuilder::normalizedSubpaths(m_draft.includedSubpaths), model,
                                          m_sheetParent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &BackupFolderPicker::done, this, [this, picker](const QStringList& subpaths) {
        picker->close();
        applyFolderChoice(subpaths);
    });
    connect(picker, &BackupFolderPicker::cancelled, picker, &QWidget::close);
    picker->open();
}

void BackupEditorSourceSection::addScanCard(QVBoxLayout* column, QWidget* page)
{
    m_scanCard = new BackupScanCard(page);
    connect(m_scanCard, &BackupScanCard::editRulesRequested, this, &BackupEditorSourceSection::editSkipRules);
    connect(m_scanCard, &BackupScanCard::adviceAccepted, this, &BackupEditorSourceSection::applyAdvice);
    column->addWidget(m_scanCard);
    m_adviceErrorSlot = new QVBoxLayout;
    m_adviceErrorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_adviceErrorSlot);
}

BackupOwnSkipListSection* BackupEditorSourceSection::buildOwnSkipList(QWidget* page)
{
    m_ownSkip = new BackupOwnSkipListSection(page);
    m_ownSkip->setText(m_ownSkipText);
    connect(m_ownSkip, &BackupOwnSkipListSection::textEdited, this, &BackupEditorSourceSection::setOwnSkipText);
    return m_ownSkip;
}

// --- Refresh ---------------------------------------------------------------

void BackupEditorSourceSection::refresh()
{
    // The full path is set first, then read back and elided below, while the tooltip keeps it
    // whole. Without a folder the placeholder takes the secondary colour, and the subfolder box
    // and scan card are hidden.
    const bool hasSource = !m_draft.sourcePath.isEmpty();
    m_sourceLabel->setText(hasSource ? m_draft.sourcePath : QStringLiteral("No folder chosen yet"));
    QPalette palette = m_sourceLabel->palette();
    palette.setColor(QPalette::WindowText,
                     hasSource ? QORTheme::textPrimary().color() : QORTheme::textSecondary().color());
    m_sourceLabel->setPalette(palette);
    m_sourceLabel->setToolTip(m_draft.sourcePath);
    // Long paths lose their head, so the folder's own name stays readable.
    m_sourceLabel->setText(QFontMetrics(m_sourceLabel->font())
                               .elidedText(m_sourceLabel->text(), Qt::ElideLeft, std::max(440, m_sourceLabel->width())));
    m_subfolderBox->setVisible(hasSource);
    m_subfolderSummary->setText(subfolderSummary(int(m_draft.includedSubpaths.size())));
    m_subfolderList->setVisible(!m_draft.includedSubpaths.isEmpty());
    m_subfolderList->setText(m_draft.includedSubpaths.join(QStringLiteral(" \u00B7 ")));
    m_scanCard->setVisible(hasSource);
    // Having a list is what counts, not its contents: an empty list of the job's own still shows
    // the section.
    m_scanCard->setHasOwnSkipList(m_draft.excludePatterns.has_value());
    m_ownSkip->setVisible(m_draft.excludePatterns.has_value());
}

// Rebuilds the row from m_adviceError each time. The error is held back while no folder is chosen,
// since the scan card it belongs to is hidden then too.
void BackupEditorSourceSection::refreshAdviceError()
{
    BackupEditorKit::clearLayoutLater(m_adviceErrorSlot);
    if (m_adviceError && !m_draft.sourcePath.isEmpty())
        m_adviceErrorSlot->addWidget(BackupErrorRow::box(*m_adviceError, m_sheetParent));
    // Shown at once, not on the layout's next pass, so a refresh is complete when it returns.
    for (int i = 0; i < m_adviceErrorSlot->count(); ++i) {
        if (QWidget* w = m_adviceErrorSlot->itemAt(i)->widget())
            w->show();
    }
}

// Zero means no restriction rather than nothing selected, as an empty subpath list covers the
// whole folder.
QString BackupEditorSourceSection::subfolderSummary(int count)
{
    if (count == 0)
        return QStringLiteral("Backing up everything in this folder.");
    if (count == 1)
        return QStringLiteral("Backing up 1 folder inside it.");
    return QStringLiteral("Backing up ") + QString::number(count) + QStringLiteral(" folders inside it.");
}

// Returns a function that holds no pointer to this section, so it can run on another thread. A
// job's own list is copied as text at the time of this call, and later edits reach only the next
// scan.
std::function<QStringList()> BackupEditorSourceSection::scanRules() const
{
    if (m_draft.excludePatterns) {
        return [text = BackupSkipList::jobListText(m_draft.name, *m_draft.excludePatterns)] {
            return BackupScan::rules(text);
        };
    }
    // The shared list is read where this runs (a worker); one that can't be
    // read previews with the built-in rules, as the editor says of the file.
    return [] {
        const auto text = BackupSkipList::readSharedList();
        return BackupScan::rules(text ? *text : BackupSkipList::defaultListText());
    };
}

// --- Edits -----------------------------------------------------------------

void BackupEditorSourceSection::chooseSourceFolder()
{
    if (const auto path = sourceFolderChooser()(m_sheetParent))
        applySourceFolder(*path);
}

void BackupEditorSourceSection::applySourceFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    // Subpaths belong to the old folder, so a different one drops them; choosing the same folder
    // again keeps the selection.
    if (path != m_draft.sourcePath)
        m_draft.includedSubpaths.clear();
    m_draft.sourceVolumeID.reset();
    m_draft.sourcePath = path;
    // A name made up only of blanks counts as missing. The default name is announced before
    // changed(), so a directly connected slot can set it before the sheet refreshes.
    if (BackupText::trimBlanks(m_draft.name).trimmed().isEmpty())
        Q_EMIT defaultNameChosen(BackupJob::defaultName(path));
    Q_EMIT changed();
    startScan();
}

void BackupEditorSourceSection::applyFolderChoice(const QStringList& subpaths)
{
    // The comparison is by order as well as content, so the same folders in another order start a
    // new scan.
    const bool same = subpaths == m_draft.includedSubpaths;
    m_draft.includedSubpaths = subpaths;
    Q_EMIT changed();
    if (!same)
        startScan();
}

// Adds the accepted rules either to the job's own list, at once, or to the shared list through a
// worker. A new scan follows only when the rules were added.
void BackupEditorSourceSection::applyAdvice(const QList<BackupAdvice>& groups)
{
    QStringList rules;
    for (const BackupAdvice& group : groups)
        rules += group.rules;
    // A single group titled "Caches" gives "Skipping caches". Only the shared list receives this
    // heading.
    const QString heading = groups.size() == 1 ? QStringLiteral("Skipping ") + groups.first().title.toLower()
                                               : QStringLiteral("Skipping suggested items");
    if (m_draft.excludePatterns) {
        // Drops rules already in the list or repeated between groups: patterns [b] with rules [a,
        // b, a] add just [a].
        QStringList added;
        for (const QString& rule : rules) {
            if (!m_draft.excludePatterns->contains(rule) && !added.contains(rule))
                added.append(rule);
        }
        *m_draft.excludePatterns += added;
        // Appends to the typed text instead of rebuilding it from the patterns, so what the user
        // wrote stays as it was. A newline goes in only where one is missing: "*.tmp" plus "cache"
        // becomes two lines.
        QString text = m_ownSkipText;
        for (const QString& rule : added) {
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
            text += rule;
        }
        m_ownSkipText = text;
        m_ownSkip->setText(text);
        m_adviceError.reset();
        Q_EMIT changed();
        startScan();
        return;
    }
    // The shared list is written on a worker: the drive may be slow. A
    // second choice while it is written waits for the next click.
    if (m_addingAdvice)
        return;
    m_addingAdvice = true;
    os::whenFinished(this,
                     QtConcurrent::run([rules, heading] { return BackupSkipList::addRulesToSharedList(rules, heading); }),
                     [this](const std::expected<void, QString>& added) {
                         m_addingAdvice = false;
                         if (!added) {
                             m_adviceError = QStringLiteral("Couldn't update the skip list: ") + added.error()
                                             + QStringLiteral(". Nothing was changed.");
                             Q_EMIT changed();
                             return;
                         }
                         m_adviceError.reset();
                         Q_EMIT changed();
                         startScan();
                     });
}

void BackupEditorSourceSection::editSkipRules()
{
    if (m_draft.excludePatterns) {
        Q_EMIT ownSkipListWanted();
        m_ownSkip->focusText();
        return;
    }
    // The sheet calls its close action from its own handlers: it is hidden
    // there and deleted once control is back in the event loop.
    auto holder = std::make_shared<QPointer<BackupExcludeEditor>>();
    auto* sheet = new BackupExcludeEditor([this] { startScan(); },
                                          [holder] {
                                              if (*holder) {
                                                  (*holder)->hide();
                                                  (*holder)->deleteLater();
                                              }
                                          },
                                          m_sheetParent);
    *holder = sheet;
    sheet->open();
}

// The text is kept even when the job uses the shared list, but only a job with its own list has
// its patterns replaced and a scan scheduled.
void BackupEditorSourceSection::setOwnSkipText(const QString& text)
{
    m_ownSkipText = text;
    m_ownSkip->setText(text);
    if (!m_draft.excludePatterns)
        return;
    m_draft.excludePatterns = BackupOwnSkipListSection::rules(text);
    m_skipDebounce.start();
    Q_EMIT edited();
}

// The old result is dropped first, so scan() is empty until the new one finishes and no figures
// from earlier rules stay on show.
void BackupEditorSourceSection::startScan()
{
    m_scan.reset();
    m_isScanning = true;
    m_scanCard->setScan(std::nullopt);
    m_scanCard->setScannedSoFar(0);
    m_scanCard->setScanning(true);
    m_scanner->startMakingRules(m_draft.sourcePath, m_draft.includedSubpaths, scanRules());
}

void BackupEditorSourceSection::cancelScan()
{
    m_scanner->cancel();
}
