#include "Backup/UI/BackupJobEditor.h"

#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupCredentialStore.h"
#include "Backup/Model/BackupEncryptionSetup.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupKeyReminder.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Runs/BackupCommandLine.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ForeignJobRemovalController.h"
#include "Backup/Runs/ForeignScheduledJob.h"
#include "Backup/Runs/RcloneArgumentBuilder.h"
#include "Backup/Sources/BackupFilterBuilder.h"
#include "Backup/Sources/BackupScanRunner.h"
#include "Backup/Sources/BackupSkipList.h"
#include "Backup/Sources/UI/BackupExcludeEditor.h"
#include "Backup/Sources/UI/BackupFolderPicker.h"
#include "Backup/Sources/BackupFolderModel.h"
#include "Backup/Sources/UI/BackupScanCard.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "Backup/UI/BackupCredentialForm.h"
#include "Backup/UI/BackupEditorCard.h"
#include "Backup/UI/BackupEditorTexts.h"
#include "Backup/UI/BackupEncryptionSection.h"
#include "Backup/UI/BackupErrorRow.h"
#include "Backup/UI/BackupKeySavedSheet.h"
#include "Backup/UI/BackupOwnSkipListSection.h"
#include "Backup/UI/BackupProviderPicker.h"
#include "Backup/UI/BackupRetentionSectionView.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"
#include "Tools/YTDLPToolLocator.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using BackupSourcesWidgets::text;

namespace {

QLabel* editorCaption(const QString& content, QWidget* parent)
{
    return text(content, QORType::caption(), QORTheme::textSecondary().color(), true, parent);
}

// Empties a layout whose widgets may be running a handler right now (a row
// whose click caused the refresh): they are hidden now and deleted later.
void clearLayoutLater(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayoutLater(inner);
        }
        delete item;
    }
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QORTheme::border().color().name(QColor::HexArgb)));
    return line;
}

// A window-modal alert: the title in bold, the message below it.
QMessageBox* alertBox(const QString& title, const QString& message, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

BackupJobEditor::FolderChooser& folderChooser()
{
    static BackupJobEditor::FolderChooser chooser = [](QWidget* parent) -> std::optional<QString> {
        const QString path = QFileDialog::getExistingDirectory(parent, QStringLiteral("Choose"), QString(),
                                                               QFileDialog::ShowDirsOnly);
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    return chooser;
}

// A stepper whose number is always shown with two digits.
class TwoDigitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
};

struct PasswordCheck {
    std::optional<BackupEncryptionSetup::KeyOutcome> outcome;
    QString failure;
};

} // namespace

// ---------------------------------------------------------------------------

BackupJobEditor::BackupJobEditor(const BackupJob& job, Callbacks callbacks, QWidget* parent)
    : QDialog(parent),
      m_callbacks(std::move(callbacks)),
      m_draft(job),
      m_isNew(job.sourcePath.isEmpty()),
      m_originalSubpaths(job.includedSubpaths),
      m_accountLabel(job.accountLabel),
      m_scheduleEnabled(job.schedule.has_value()),
      m_schedule(job.schedule.value_or(BackupSchedule {BackupSchedule::Frequency::daily, 23, 30, 1})),
      m_encryptionDraft(job, job.sourcePath.isEmpty()),
      m_ownSkipText(job.excludePatterns.value_or(QStringList()).join(QLatin1Char('\n'))),
      m_scanner(new BackupScanRunner(this))
{
    setWindowTitle(m_isNew ? QStringLiteral("New backup") : QStringLiteral("Edit backup"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(660, 700);

    connect(m_scanner, &BackupScanRunner::progress, this, [this](qint64 counted) {
        m_scannedSoFar = counted;
        m_scanCard->setScannedSoFar(counted);
    });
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
        Q_EMIT stateChanged();
    });
    connect(m_scanner, &BackupScanRunner::stalled, this, [this] {
        m_isScanning = false;
        m_scanCard->setScanning(false);
    });

    m_skipDebounce.setSingleShot(true);
    m_skipDebounce.setInterval(800);
    connect(&m_skipDebounce, &QTimer::timeout, this, [this] {
        if (!m_draft.sourcePath.isEmpty())
            startScan();
    });

    connect(&BackupConnectionStore::shared(), &BackupConnectionStore::connectionsChanged, this,
            &BackupJobEditor::refresh);
    connect(&BackupJobStore::shared(), &BackupJobStore::jobsChanged, this,
            [this] { m_encryption->setExistingJobs(BackupJobStore::shared().jobs()); });

    RcloneService& rclone = RcloneService::shared();
    connect(&rclone, &RcloneService::stateChanged, this, [this] { handleConnectionChange(RcloneService::shared().state()); });
    m_foreignRemoval = new ForeignJobRemovalController(BackupScheduler::shared(), this);
    connect(m_foreignRemoval, &ForeignJobRemovalController::isOfferingChanged, this, [this] {
        if (m_foreignRemoval->isOffering())
            showForeignRemovalOffer();
    });
    connect(m_foreignRemoval, &ForeignJobRemovalController::reportChanged, this, [this] {
        if (m_foreignRemoval->report() && m_callbacks.onRemovalReport)
            m_callbacks.onRemovalReport(*m_foreignRemoval->report());
        refreshErrors();
    });

    buildLayout();
    refresh();
    if (!m_draft.sourcePath.isEmpty())
        startScan();
}

BackupJobEditor::~BackupJobEditor()
{
    m_closed = true;
    // A sign-in waiting in the browser ends with the editor that asked for it.
    if (m_signingInWithBrowser)
        RcloneService::shared().cancelConnect();
}

BackupJob BackupJobEditor::newJobTemplate()
{
    BackupJob job;
    job.id = QUuid::createUuid();
    job.remoteFolder = QStringLiteral("qor-workstation-backups");
    job.versionRetentionDays = 90;
    return job;
}

std::optional<QString> BackupJobEditor::storeInSharedStore(const BackupJob& job)
{
    if (BackupJobStore::shared().save(job))
        return std::nullopt;
    return QStringLiteral("Couldn't save the backup: its settings could not be written to disk. Check that there is "
                          "free space and that your settings folder is writable.");
}

BackupJobEditor::SchedulerHooks& BackupJobEditor::schedulerHooks()
{
    static SchedulerHooks hooks {
        [](const BackupJob& job) {
            BackupScheduler& scheduler = BackupScheduler::shared();
            if (job.schedule)
                scheduler.install(job, *job.schedule, TransferTuning::forProvider(job.providerID));
            else
                scheduler.removeSchedule(job.id, true);
        },
        [](const QString& remoteName) {
            QStringList labels;
            for (const ForeignScheduledJob& foreign : BackupScheduler::shared().foreignJobs(remoteName))
                labels.append(foreign.label);
            return labels;
        },
    };
    return hooks;
}

void BackupJobEditor::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

// --- Layout ----------------------------------------------------------------

void BackupJobEditor::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    column->addWidget(text(m_isNew ? QStringLiteral("New backup") : QStringLiteral("Edit backup"),
                           QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold), QORTheme::textPrimary().color(),
                           false, page));
    column->addWidget(buildNameCard());
    column->addWidget(buildSourceCard());

    m_scanCard = new BackupScanCard(page);
    connect(m_scanCard, &BackupScanCard::editRulesRequested, this, &BackupJobEditor::editSkipRules);
    connect(m_scanCard, &BackupScanCard::adviceAccepted, this, &BackupJobEditor::applyAdvice);
    column->addWidget(m_scanCard);
    m_adviceErrorSlot = new QVBoxLayout;
    m_adviceErrorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_adviceErrorSlot);

    column->addWidget(buildWhereCard());

    m_encryption = new BackupEncryptionSection(page);
    m_encryption->setDraft(m_encryptionDraft);
    m_encryption->setExistingJobs(BackupJobStore::shared().jobs());
    connect(m_encryption, &BackupEncryptionSection::draftChanged, this, &BackupJobEditor::setEncryptionDraft);
    column->addWidget(m_encryption);

    m_retention = new BackupRetentionSectionView(page);
    m_retention->setDays(retentionDays());
    connect(m_retention, &BackupRetentionSectionView::daysEdited, this, &BackupJobEditor::setRetentionDays);
    column->addWidget(m_retention);

    m_ownSkip = new BackupOwnSkipListSection(page);
    m_ownSkip->setText(m_ownSkipText);
    connect(m_ownSkip, &BackupOwnSkipListSection::textEdited, this, &BackupJobEditor::setOwnSkipText);
    column->addWidget(m_ownSkip);

    column->addWidget(buildScheduleCard());
    column->addStretch(1);
    // The scroll area sizes the column to its minimum height: cards must
    // never be squeezed below what they ask for.
    for (int i = 0; i < column->count(); ++i) {
        if (QWidget* w = column->itemAt(i)->widget())
            w->setSizePolicy(w->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    }

    m_scroll->setWidget(page);
    outer->addWidget(m_scroll, 1);
    outer->addWidget(buildBottomBar());
}

QWidget* BackupJobEditor::buildNameCard()
{
    auto* card = new BackupEditorCard(QStringLiteral("Name"));
    m_nameField = new QLineEdit(card);
    m_nameField->setPlaceholderText(QStringLiteral("e.g. QOR work folder"));
    m_nameField->setText(m_draft.name);
    connect(m_nameField, &QLineEdit::textEdited, this, &BackupJobEditor::setName);
    card->content()->addWidget(m_nameField);
    card->content()->addWidget(
        editorCaption(QStringLiteral("Shown on the backup list, so several backups stay tellable apart."), card));
    return card;
}

QWidget* BackupJobEditor::buildSourceCard()
{
    auto* card = new BackupEditorCard(QStringLiteral("What to back up"));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_sourceLabel = text(QString(), QORTheme::mono(QORType::captionSize), QORTheme::textPrimary().color(), false, card);
    m_sourceLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_sourceLabel, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), card);
    connect(choose, &QPushButton::clicked, this, &BackupJobEditor::chooseSourceFolder);
    row->addWidget(choose);
    card->content()->addLayout(row);

    m_subfolderBox = new QWidget(card);
    auto* box = new QVBoxLayout(m_subfolderBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(divider(m_subfolderBox));
    auto* subRow = new QHBoxLayout;
    auto* subColumn = new QVBoxLayout;
    subColumn->setSpacing(3);
    m_subfolderSummary = text(QString(), QORType::system(12), QORTheme::textPrimary().color(), true, m_subfolderBox);
    m_subfolderList = text(QString(), QORTheme::mono(11), QORTheme::textSecondary().color(), true, m_subfolderBox);
    m_subfolderList->setMaximumHeight(QFontMetrics(QORTheme::mono(11)).lineSpacing() * 2 + 2);
    subColumn->addWidget(m_subfolderSummary);
    subColumn->addWidget(m_subfolderList);
    subRow->addLayout(subColumn, 1);
    auto* chooseFolders = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Choose folders\u2026"), m_subfolderBox);
    connect(chooseFolders, &QPushButton::clicked, this, [this] {
        const QStringList rules = scanRules();
        auto* model = new BackupFolderModel(m_draft.sourcePath, rules);
        auto* picker = new BackupFolderPicker(m_draft.sourcePath, rules,
                                              BackupFilterBuilder::normalizedSubpaths(m_draft.includedSubpaths), model,
                                              this);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        connect(picker, &BackupFolderPicker::done, this, [this, picker](const QStringList& subpaths) {
            picker->close();
            applyFolderChoice(subpaths);
        });
        connect(picker, &BackupFolderPicker::cancelled, picker, &QWidget::close);
        picker->open();
    });
    subRow->addWidget(chooseFolders, 0, Qt::AlignTop);
    box->addLayout(subRow);
    card->content()->addWidget(m_subfolderBox);
    return card;
}

QWidget* BackupJobEditor::buildWhereCard()
{
    auto* card = new BackupEditorCard(QStringLiteral("Where it goes"));
    m_providerPicker = new BackupProviderPicker(card);
    m_providerPicker->setSelectedProviderID(m_draft.providerID.isEmpty() ? std::nullopt
                                                                         : std::optional<QString>(m_draft.providerID));
    connect(m_providerPicker, &BackupProviderPicker::selectedProviderIDChanged, this,
            [this](const QString& id) { setProviderSelection(id); });
    card->content()->addWidget(m_providerPicker);

    m_providerDetails = new QWidget(card);
    auto* details = new QVBoxLayout(m_providerDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    details->addWidget(divider(m_providerDetails));

    m_accountRows = new QVBoxLayout;
    m_accountRows->setSpacing(8);
    details->addLayout(m_accountRows);
    m_addAnother = new QORButton(QORButtonStyle::tertiary, QStringLiteral("\uFF0B Add another account"), m_providerDetails);
    connect(m_addAnother, &QPushButton::clicked, this, &BackupJobEditor::addAnotherAccount);
    details->addWidget(m_addAnother, 0, Qt::AlignLeft);
    m_connectDivider = divider(m_providerDetails);
    details->addWidget(m_connectDivider);
    m_connectArea = new QWidget(m_providerDetails);
    m_connectSlot = new QVBoxLayout(m_connectArea);
    m_connectSlot->setContentsMargins(0, 0, 0, 0);
    m_connectSlot->setSpacing(9);
    details->addWidget(m_connectArea);

    details->addWidget(divider(m_providerDetails));
    auto* folder = new QVBoxLayout;
    folder->setSpacing(6);
    m_folderCaption = editorCaption(QString(), m_providerDetails);
    folder->addWidget(m_folderCaption);
    m_folderField = new QLineEdit(m_providerDetails);
    m_folderField->setPlaceholderText(QStringLiteral("qor-workstation-backups"));
    m_folderField->setFont(QORTheme::mono(12));
    m_folderField->setText(m_draft.remoteFolder);
    connect(m_folderField, &QLineEdit::textEdited, this, &BackupJobEditor::setRemoteFolder);
    folder->addWidget(m_folderField);
    m_fullPlace = editorCaption(QString(), m_providerDetails);
    folder->addWidget(m_fullPlace);
    folder->addWidget(editorCaption(QStringLiteral("The backup lives inside this folder \u2014 current/ holds the mirror, "
                                             "versions/ keeps replaced and deleted files. Changing it on an existing "
                                             "backup starts fresh at the new folder; files already uploaded stay where "
                                             "they are."),
                              m_providerDetails));
    details->addLayout(folder);
    card->content()->addWidget(m_providerDetails);

    m_whereErrorSlot = new QVBoxLayout;
    m_whereErrorSlot->setContentsMargins(0, 0, 0, 0);
    m_whereErrorSlot->setSpacing(8);
    card->content()->addLayout(m_whereErrorSlot);
    return card;
}

QWidget* BackupJobEditor::buildScheduleCard()
{
    auto* card = new BackupEditorCard(QStringLiteral("When to run"));
    m_scheduleToggle = new QCheckBox(QStringLiteral("Run on a schedule"), card);
    m_scheduleToggle->setChecked(m_scheduleEnabled);
    connect(m_scheduleToggle, &QCheckBox::toggled, this, &BackupJobEditor::setScheduleEnabled);
    card->content()->addWidget(m_scheduleToggle);

    m_scheduleDetails = new QWidget(card);
    auto* details = new QVBoxLayout(m_scheduleDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_frequency = new QButtonGroup(m_scheduleDetails);
    const std::pair<QString, BackupSchedule::Frequency> choices[] = {
        {QStringLiteral("Every hour"), BackupSchedule::Frequency::hourly},
        {QStringLiteral("Every day"), BackupSchedule::Frequency::daily},
        {QStringLiteral("Every week"), BackupSchedule::Frequency::weekly},
    };
    for (const auto& [title, frequency] : choices) {
        auto* button = new QPushButton(title, m_scheduleDetails);
        button->setCheckable(true);
        button->setAccessibleDescription(QStringLiteral("How often"));
        m_frequency->addButton(button, int(frequency));
        segments->addWidget(button);
    }
    segments->addStretch(1);
    connect(m_frequency, &QButtonGroup::idClicked, this, [this](int id) {
        BackupSchedule next = m_schedule;
        next.frequency = BackupSchedule::Frequency(id);
        setSchedule(next);
    });
    details->addLayout(segments);

    const auto stepperRow = [this](QWidget* parent, QLabel*& label, QSpinBox*& spin, int maximum, int step) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        label = text(QString(), QORType::body(), QORTheme::textPrimary().color(), false, row);
        label->setMinimumWidth(90);
        spin = new TwoDigitSpinBox(row);
        spin->setRange(0, maximum);
        spin->setSingleStep(step);
        spin->setFixedWidth(70);
        layout->addWidget(label);
        layout->addWidget(spin);
        layout->addStretch(1);
        return row;
    };
    m_hourRow = stepperRow(m_scheduleDetails, m_hourLabel, m_hour, 23, 1);
    details->addWidget(m_hourRow);
    details->addWidget(stepperRow(m_scheduleDetails, m_minuteLabel, m_minute, 59, 5));
    connect(m_hour, &QSpinBox::valueChanged, this, [this](int hour) {
        BackupSchedule next = m_schedule;
        next.hour = hour;
        setSchedule(next);
    });
    connect(m_minute, &QSpinBox::valueChanged, this, [this](int minute) {
        BackupSchedule next = m_schedule;
        next.minute = minute;
        setSchedule(next);
    });
    m_scheduleSummary = text(QString(), QORType::callout(), QORTheme::accent().color(), true, m_scheduleDetails);
    details->addWidget(m_scheduleSummary);
    details->addWidget(editorCaption(QStringLiteral("Runs whether or not the app is open. If your computer is asleep, it "
                                              "happens on the next wake."),
                               m_scheduleDetails));
    card->content()->addWidget(m_scheduleDetails);
    return card;
}

QWidget* BackupJobEditor::buildBottomBar()
{
    auto* bar = new BackupSourcesWidgets::Panel(QColor(0, 0, 0, 71), std::nullopt, 0, this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    m_deleteButton = new QORButton(QORButtonStyle::secondary, QStringLiteral("Delete"), bar);
    m_deleteButton->setVisible(!m_isNew);
    connect(m_deleteButton, &QPushButton::clicked, this, &BackupJobEditor::requestDelete);
    row->addWidget(m_deleteButton);
    row->addStretch(1);
    m_cancelButton = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Cancel"), bar);
    connect(m_cancelButton, &QPushButton::clicked, this, &BackupJobEditor::cancel);
    row->addWidget(m_cancelButton);
    m_savingIndicator = new QProgressBar(bar);
    m_savingIndicator->setRange(0, 0);
    m_savingIndicator->setFixedWidth(60);
    m_savingIndicator->setTextVisible(false);
    m_savingIndicator->hide();
    row->addWidget(m_savingIndicator);
    m_saveButton = new QORButton(QORButtonStyle::primary, QStringLiteral("Save"), bar);
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &BackupJobEditor::save);
    row->addWidget(m_saveButton);
    return bar;
}

// --- Refresh ---------------------------------------------------------------

void BackupJobEditor::refresh()
{
    refreshSource();
    refreshAccounts();
    refreshDestination();
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    m_encryption->setVisible(provider != nullptr);
    m_encryption->setProviderID(m_draft.providerID);
    m_encryption->setRemoteName(m_draft.remoteName);
    m_ownSkip->setVisible(m_draft.excludePatterns.has_value());
    refreshSchedule();
    refreshErrors();
    refreshSaveButton();
    Q_EMIT stateChanged();
}

void BackupJobEditor::refreshSource()
{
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
    m_scanCard->setHasOwnSkipList(m_draft.excludePatterns.has_value());
}

void BackupJobEditor::refreshAccounts()
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    m_providerDetails->setVisible(provider != nullptr);
    if (!provider)
        return;
    if (m_connectAreaProvider != provider->id)
        rebuildConnectArea(provider);

    const auto connections = BackupConnectionStore::shared().connections(provider->id);
    pickOnlyAccount(connections);
    clearLayoutLater(m_accountRows);
    const bool bare = provider->authentication != BackupProvider::Authentication::signIn
                      || bareAccountProviderIDs.contains(provider->id);
    for (const BackupConnection& connection : connections) {
        const bool selected = connection.remoteName == m_draft.remoteName;
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* select = new QPushButton(m_providerDetails);
        select->setFlat(true);
        select->setCheckable(true);
        select->setChecked(selected);
        select->setCursor(Qt::PointingHandCursor);
        const QString account = BackupText::editorAccountLabel(connection.accountLabel, provider->displayName, bare);
        select->setAccessibleName(provider->displayName + QStringLiteral(" connected, ") + account);
        select->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 8px; "
                                             "padding: 5px 7px; background: %1; }")
                                  .arg(selected ? QORTheme::accent().color(0.14).name(QColor::HexArgb)
                                                : QStringLiteral("transparent")));
        auto* inner = new QHBoxLayout(select);
        inner->setContentsMargins(7, 5, 7, 5);
        inner->setSpacing(7);
        inner->addWidget(BackupSourcesWidgets::symbol(
            selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
            selected ? QORTheme::accent().color() : QORTheme::textSecondary().color(), 14, select));
        inner->addWidget(BackupSourcesWidgets::symbol(QStringLiteral("checkmark.seal.fill"),
                                                      QORTheme::successTint().color(), 12, select));
        inner->addWidget(text(provider->displayName + QStringLiteral(" connected"), QORType::body(),
                              QORTheme::successTint().color(), false, select));
        inner->addStretch(1);
        inner->addWidget(text(account, QORTheme::mono(11), QORTheme::textSecondary().color(), false, select));
        select->setMinimumHeight(30);
        connect(select, &QPushButton::clicked, this, [this, connection] { selectAccount(connection); });
        row->addWidget(select, 1);
        auto* unlink = new QToolButton(m_providerDetails);
        unlink->setAutoRaise(true);
        unlink->setIcon(QIcon(QORSymbol::pixmap(QStringLiteral("minus.circle"), 14, QORTheme::textSecondary().color(),
                                                std::max<qreal>(devicePixelRatioF(), 2.0))));
        unlink->setToolTip(QStringLiteral("Unlink this account\u2026"));
        unlink->setAccessibleName(QStringLiteral("Unlink ") + account);
        connect(unlink, &QToolButton::clicked, this, [this, connection] { requestUnlink(connection); });
        row->addWidget(unlink);
        m_accountRows->addLayout(row);
    }
    refreshAccountEmails(connections, *provider);
    const bool none = connections.empty();
    m_addAnother->setVisible(!none && !m_isAddingAccount);
    m_connectDivider->setVisible(!none && m_isAddingAccount);
    m_connectArea->setVisible(none || m_isAddingAccount);
}

void BackupJobEditor::rebuildConnectArea(const BackupProvider* provider)
{
    m_connectAreaProvider = provider->id;
    clearLayoutLater(m_connectSlot);
    m_accountLabelField = nullptr;
    m_signInButton = nullptr;
    m_cancelSignInButton = nullptr;
    m_credentialForm = nullptr;
    m_connectError = nullptr;
    if (provider->authentication == BackupProvider::Authentication::signIn) {
        if (!bareAccountProviderIDs.contains(provider->id)) {
            m_connectSlot->addWidget(editorCaption(
                QStringLiteral("Which account is this? (shown on the backup, so you can tell them apart)"), m_connectArea));
            m_accountLabelField = new QLineEdit(m_connectArea);
            m_accountLabelField->setPlaceholderText(QStringLiteral("you@example.com"));
            m_accountLabelField->setText(m_accountLabel);
            connect(m_accountLabelField, &QLineEdit::textEdited, this, [this](const QString& value) { m_accountLabel = value; });
            m_connectSlot->addWidget(m_accountLabelField);
        }
        m_signInButton = new QORButton(QORButtonStyle::primary, QStringLiteral("Sign in with ") + provider->displayName,
                                       m_connectArea);
        connect(m_signInButton, &QPushButton::clicked, this, &BackupJobEditor::signInWithBrowser);
        m_cancelSignInButton = new QORButton(QORButtonStyle::secondary, QStringLiteral("Cancel"), m_connectArea);
        m_cancelSignInButton->setObjectName(QStringLiteral("cancelSignIn"));
        connect(m_cancelSignInButton, &QPushButton::clicked, this, [] { RcloneService::shared().cancelConnect(); });
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        buttons->addWidget(m_signInButton);
        buttons->addWidget(m_cancelSignInButton);
        buttons->addStretch(1);
        m_connectSlot->addLayout(buttons);
    } else {
        m_credentialForm = new BackupCredentialForm(m_connectArea);
        m_credentialForm->setProvider(*provider);
        connect(m_credentialForm, &BackupCredentialForm::connectRequested, this,
                &BackupJobEditor::connectWithCredentials);
        m_connectSlot->addWidget(m_credentialForm);
    }
    m_connectError = editorCaption(QString(), m_connectArea);
    m_connectError->setObjectName(QStringLiteral("connectError"));
    m_connectError->setWordWrap(true);
    m_connectError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette errorPalette = m_connectError->palette();
    errorPalette.setColor(QPalette::WindowText, QORTheme::danger().color());
    m_connectError->setPalette(errorPalette);
    m_connectSlot->addWidget(m_connectError);
    refreshConnecting();
}

void BackupJobEditor::refreshDestination()
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    m_folderCaption->setText(QStringLiteral("Folder in ") + provider->displayName);
    if (m_folderField->text() != m_draft.remoteFolder)
        m_folderField->setText(m_draft.remoteFolder);
    const auto line = BackupText::destinationFolderLine(m_draft.remoteFolder, m_encryptionDraft.encryption(m_draft.providerID));
    m_fullPlace->setVisible(line.has_value());
    if (line)
        m_fullPlace->setText(QStringLiteral("Full place in ") + provider->displayName + QStringLiteral(": ") + *line);
}

void BackupJobEditor::refreshSchedule()
{
    m_scheduleDetails->setVisible(m_scheduleEnabled);
    if (QAbstractButton* button = m_frequency->button(int(m_schedule.frequency)))
        button->setChecked(true);
    m_hourRow->setVisible(m_schedule.frequency != BackupSchedule::Frequency::hourly);
    {
        const QSignalBlocker a(m_hour);
        const QSignalBlocker b(m_minute);
        m_hour->setValue(m_schedule.hour);
        m_minute->setValue(m_schedule.minute);
    }
    m_hourLabel->setText(QStringLiteral("Hour: %1").arg(m_schedule.hour, 2, 10, QLatin1Char('0')));
    m_minuteLabel->setText(QStringLiteral("Minute: %1").arg(m_schedule.minute, 2, 10, QLatin1Char('0')));
    m_scheduleSummary->setText(m_schedule.summary());
}

void BackupJobEditor::refreshErrors()
{
    clearLayoutLater(m_adviceErrorSlot);
    if (m_adviceError && !m_draft.sourcePath.isEmpty())
        m_adviceErrorSlot->addWidget(BackupErrorRow::box(*m_adviceError, this));
    // Shown at once, not on the layout's next pass, so a refresh is complete when it returns.
    const auto showAll = [](QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* w = layout->itemAt(i)->widget())
                w->show();
        }
    };
    showAll(m_adviceErrorSlot);
    clearLayoutLater(m_whereErrorSlot);
    if (m_saveError)
        m_whereErrorSlot->addWidget(BackupErrorRow::box(*m_saveError, this));
    if (m_foreignRemoval && m_foreignRemoval->report()) {
        // What the latest removal did, with its own Dismiss.
        const BackupScheduler::RemovalReport& report = *m_foreignRemoval->report();
        const bool leftovers = !report.leftovers().empty();
        auto* box = new BackupSourcesWidgets::Panel(
            (leftovers ? QORTheme::warning() : QORTheme::success()).color(0.1), std::nullopt, 8, this);
        box->setObjectName(QStringLiteral("removalReport"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(11, 11, 11, 11);
        row->setSpacing(9);
        row->addWidget(BackupSourcesWidgets::symbol(
                           leftovers ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
                           (leftovers ? QORTheme::warningTint() : QORTheme::successTint()).color(), 14, box),
                       0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(4);
        lines->addWidget(text(leftovers ? QStringLiteral("Removed, with something left over") : QStringLiteral("Removed"),
                              QORType::system(13, QFont::DemiBold), QORTheme::textPrimary().color(), false, box));
        for (const QString& line : report.summary()) {
            QLabel* label = editorCaption(line, box);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(label);
        }
        row->addLayout(lines, 1);
        auto* dismiss = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Dismiss"), box);
        connect(dismiss, &QPushButton::clicked, m_foreignRemoval, &ForeignJobRemovalController::clearReport,
                Qt::QueuedConnection);
        row->addWidget(dismiss, 0, Qt::AlignTop);
        m_whereErrorSlot->addWidget(box);
    }
    if (m_unlinkError)
        m_whereErrorSlot->addWidget(BackupErrorRow::box(*m_unlinkError, this));
    showAll(m_whereErrorSlot);
}

void BackupJobEditor::refreshSaveButton()
{
    m_saveButton->setEnabled(canSave());
    m_savingIndicator->setVisible(m_isSaving);
}

// --- Derived values --------------------------------------------------------

bool BackupJobEditor::canSave() const
{
    return !m_draft.sourcePath.isEmpty() && !m_draft.remoteName.isEmpty()
           && !BackupText::trimFolder(m_draft.remoteFolder).isEmpty() && !m_isSaving
           && !m_encryptionDraft.problem(m_draft.providerID).has_value();
}

int BackupJobEditor::retentionDays() const
{
    const int days = m_draft.versionRetentionDays.value_or(0);
    return days < 1 ? 0 : days;
}

std::optional<QString> BackupJobEditor::narrowedAway(bool isNew, const QStringList& original, const QStringList& current)
{
    if (isNew)
        return std::nullopt;
    const QStringList now = BackupFilterBuilder::normalizedSubpaths(current);
    const QStringList before = BackupFilterBuilder::normalizedSubpaths(original);
    if (now.isEmpty())
        return std::nullopt;
    if (before.isEmpty())
        return QStringLiteral("everything outside the ") + QString::number(now.size()) + QStringLiteral(" folder")
               + (now.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" you chose");
    QStringList lost;
    for (const QString& earlier : before) {
        const bool covered = std::any_of(now.begin(), now.end(), [&](const QString& entry) {
            return earlier == entry || earlier.startsWith(entry + QLatin1Char('/'));
        });
        if (!covered)
            lost.append(earlier);
    }
    if (lost.isEmpty())
        return std::nullopt;
    return lost.join(QStringLiteral(", "));
}

QString BackupJobEditor::subfolderSummary(int count)
{
    if (count == 0)
        return QStringLiteral("Backing up everything in this folder.");
    if (count == 1)
        return QStringLiteral("Backing up 1 folder inside it.");
    return QStringLiteral("Backing up ") + QString::number(count) + QStringLiteral(" folders inside it.");
}

QString BackupJobEditor::destinationConflictMessage(const BackupJob& other, const QString& folder)
{
    return QStringLiteral("This backup can't share a destination with \u201C") + other.name
           + QStringLiteral("\u201D \u2014 both would use the folder \u201C") + BackupText::trimFolder(folder)
           + QStringLiteral("\u201D on the same account. Each run makes that folder match its own source, so the two "
                            "backups would erase each other's files. Change the folder on one of them.");
}

QString BackupJobEditor::deletionMessage(const QStringList& foreignLabels)
{
    QString message = QStringLiteral("This stops the schedule and forgets this backup's settings. Copies already made "
                                     "are left where they are \u2014 nothing already backed up is deleted.");
    if (foreignLabels.isEmpty())
        return message;
    const bool one = foreignLabels.size() == 1;
    message += QStringLiteral("\n\n");
    message += one ? QStringLiteral("Another scheduled job also uses")
                   : QString::number(foreignLabels.size()) + QStringLiteral(" other scheduled jobs also use");
    message += QStringLiteral(" this sign-in and will keep running: ") + foreignLabels.join(QStringLiteral(", "))
               + QStringLiteral(". You'll be asked about ") + (one ? QStringLiteral("it") : QStringLiteral("them"))
               + QStringLiteral(" next.");
    return message;
}

QString BackupJobEditor::deleteTitle(const QString& name)
{
    return QStringLiteral("Delete \u201C") + (name.isEmpty() ? QStringLiteral("this backup") : name)
           + QStringLiteral("\u201D?");
}

QStringList BackupJobEditor::scanRules() const
{
    if (m_draft.excludePatterns)
        return BackupScan::rules(BackupSkipList::jobListText(m_draft.name, *m_draft.excludePatterns));
    if (const auto path = BackupSkipList::ensureSharedList()) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly)) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString content = decoder.decode(file.readAll());
            if (!decoder.hasError())
                return BackupScan::rules(content);
        }
    }
    return BackupScan::rules(BackupSkipList::defaultListText());
}

// --- Edits -----------------------------------------------------------------

void BackupJobEditor::setName(const QString& name)
{
    m_draft.name = name;
    if (m_nameField->text() != name)
        m_nameField->setText(name);
    Q_EMIT stateChanged();
}

void BackupJobEditor::chooseSourceFolder()
{
    if (const auto path = folderChooser()(this))
        applySourceFolder(*path);
}

void BackupJobEditor::applySourceFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    if (path != m_draft.sourcePath)
        m_draft.includedSubpaths.clear();
    m_draft.sourceVolumeID.reset();
    m_draft.sourcePath = path;
    if (BackupText::trimBlanks(m_draft.name).trimmed().isEmpty())
        setName(BackupJob::defaultName(path));
    refresh();
    startScan();
}

void BackupJobEditor::applyFolderChoice(const QStringList& subpaths)
{
    const bool same = subpaths == m_draft.includedSubpaths;
    m_draft.includedSubpaths = subpaths;
    refresh();
    if (!same)
        startScan();
}

void BackupJobEditor::applyAdvice(const QList<BackupAdvice>& groups)
{
    QStringList rules;
    for (const BackupAdvice& group : groups)
        rules += group.rules;
    const QString heading = groups.size() == 1 ? QStringLiteral("Skipping ") + groups.first().title.toLower()
                                               : QStringLiteral("Skipping suggested items");
    if (m_draft.excludePatterns) {
        QStringList added;
        for (const QString& rule : rules) {
            if (!m_draft.excludePatterns->contains(rule) && !added.contains(rule))
                added.append(rule);
        }
        *m_draft.excludePatterns += added;
        QString text = m_ownSkipText;
        for (const QString& rule : added) {
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
            text += rule;
        }
        m_ownSkipText = text;
        m_ownSkip->setText(text);
        m_adviceError.reset();
        refresh();
        startScan();
        return;
    }
    if (const auto added = BackupSkipList::addRulesToSharedList(rules, heading); !added) {
        m_adviceError = QStringLiteral("Couldn't update the skip list: ") + added.error()
                        + QStringLiteral(". Nothing was changed.");
        refresh();
        return;
    }
    m_adviceError.reset();
    refresh();
    startScan();
}

void BackupJobEditor::editSkipRules()
{
    if (m_draft.excludePatterns) {
        scrollToOwnSkipList();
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
                                          this);
    *holder = sheet;
    sheet->open();
}

void BackupJobEditor::scrollToOwnSkipList()
{
    m_scroll->ensureVisible(0, 0);
    m_scroll->verticalScrollBar()->setValue(m_ownSkip->y());
}

void BackupJobEditor::setOwnSkipText(const QString& text)
{
    m_ownSkipText = text;
    m_ownSkip->setText(text);
    if (!m_draft.excludePatterns)
        return;
    m_draft.excludePatterns = BackupOwnSkipListSection::rules(text);
    m_skipDebounce.start();
    Q_EMIT stateChanged();
}

void BackupJobEditor::setProviderSelection(const std::optional<QString>& providerID)
{
    if (!providerID || *providerID != m_draft.providerID) {
        m_draft.remoteName.clear();
        m_draft.accountLabel.clear();
        m_isAddingAccount = false;
    }
    m_draft.providerID = providerID.value_or(QString());
    if (m_providerPicker->selectedProviderID() != providerID)
        m_providerPicker->setSelectedProviderID(providerID);
    refresh();
}

void BackupJobEditor::selectAccount(const BackupConnection& connection)
{
    m_draft.remoteName = connection.remoteName;
    m_draft.accountLabel = connection.accountLabel;
    refresh();
}

void BackupJobEditor::addAnotherAccount()
{
    m_accountLabel.clear();
    if (m_accountLabelField)
        m_accountLabelField->clear();
    m_isAddingAccount = true;
    refresh();
}

void BackupJobEditor::refreshConnecting()
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (m_signInButton && provider) {
        m_signInButton->setText(m_isConnecting ? QStringLiteral("Waiting for your browser\u2026")
                                               : QStringLiteral("Sign in with ") + provider->displayName);
        m_signInButton->setEnabled(!m_isConnecting);
    }
    if (m_cancelSignInButton)
        m_cancelSignInButton->setVisible(m_signingInWithBrowser);
    if (m_credentialForm)
        m_credentialForm->setConnecting(m_isConnecting);
    if (m_connectError) {
        const auto& state = RcloneService::shared().state();
        const bool failed = !m_isConnecting && state.kind == RcloneService::ConnectionState::Kind::failed
                            && !state.message.isEmpty();
        m_connectError->setText(failed ? state.message : QString());
        m_connectError->setVisible(failed);
    }
}

QString BackupJobEditor::connectError() const
{
    return m_connectError && !m_connectError->isHidden() ? m_connectError->text() : QString();
}

void BackupJobEditor::signInWithBrowser()
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    m_isConnecting = true;
    m_signingInWithBrowser = true;
    refreshConnecting();
    const QString label = BackupText::trimBlanks(m_accountLabel);
    RcloneService::shared().connectInBrowser(*provider, label.isEmpty() ? std::nullopt : std::optional<QString>(label));
}

void BackupJobEditor::connectWithCredentials(const QMap<QString, QString>& values)
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    m_isConnecting = true;
    refreshConnecting();
    RcloneService::shared().connect(*provider, values);
}

void BackupJobEditor::handleConnectionChange(const RcloneService::ConnectionState& state)
{
    using Kind = RcloneService::ConnectionState::Kind;
    // The service reports the end of a connect flow only through its state.
    if (m_isConnecting && state.kind != Kind::waitingForBrowser) {
        m_isConnecting = false;
        m_signingInWithBrowser = false;
        refreshConnecting();
    }
    if (state.kind != Kind::connected)
        return;
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    for (const BackupConnection& connection : BackupConnectionStore::shared().connections(provider->id)) {
        if (connection.remoteName == state.remoteName) {
            m_draft.remoteName = connection.remoteName;
            m_draft.accountLabel = connection.accountLabel;
            m_isAddingAccount = false;
            refresh();
            return;
        }
    }
}

void BackupJobEditor::refreshAccountEmails(const std::vector<BackupConnection>& connections,
                                           const BackupProvider& provider)
{
    QStringList remotes;
    for (const BackupConnection& connection : connections)
        remotes.append(connection.remoteName);
    // One lookup run per list of accounts shown; a changed list starts over.
    if (remotes == m_emailRemotes)
        return;
    m_emailRemotes = remotes;
    const int generation = ++m_emailGeneration;
    if (provider.authentication != BackupProvider::Authentication::signIn || bareAccountProviderIDs.contains(provider.id))
        return;
    std::vector<BackupConnection> pending;
    for (const BackupConnection& connection : connections) {
        if (!BackupText::looksLikeEmail(connection.accountLabel))
            pending.push_back(connection);
    }
    lookUpEmail(std::move(pending), provider.id, generation);
}

void BackupJobEditor::lookUpEmail(std::vector<BackupConnection> pending, QString providerID, int generation)
{
    if (pending.empty() || generation != m_emailGeneration)
        return;
    const BackupConnection connection = pending.front();
    pending.erase(pending.begin());
    RcloneService::shared().accountEmail(
        connection.remoteName, this,
        [this, connection, pending = std::move(pending), providerID, generation](std::optional<QString> email) mutable {
            if (generation != m_emailGeneration)
                return;
            if (email && !email->isEmpty()) {
                BackupConnection relabelled = connection;
                relabelled.accountLabel = *email;
                if (m_draft.remoteName == connection.remoteName)
                    m_draft.accountLabel = *email;
                // The list keeps its remotes, so the lookups go on.
                if (!BackupConnectionStore::shared().add(relabelled))
                    m_unlinkError = QStringLiteral("Couldn't save the account's e-mail address: the settings file "
                                                   "could not be written.");
            }
            lookUpEmail(std::move(pending), providerID, generation);
        });
}

QString BackupJobEditor::unlinkTitle(const BackupConnection& connection, const QString& providerName)
{
    const QString who = !connection.accountLabel.isEmpty() ? connection.accountLabel
                        : !providerName.isEmpty()          ? providerName
                                                           : QStringLiteral("this account");
    return QStringLiteral("Unlink ") + who + QStringLiteral("?");
}

void BackupJobEditor::requestUnlink(const BackupConnection& connection)
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    const QStringList foreign = schedulerHooks().foreignJobLabels ? schedulerHooks().foreignJobLabels(connection.remoteName)
                                                                   : QStringList();
    auto* box = alertBox(unlinkTitle(connection, provider ? provider->displayName : QString()),
                         connection.unlinkWarning(BackupJobStore::shared().jobs(), foreign), this);
    box->setObjectName(QStringLiteral("unlinkConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* unlink = box->addButton(QStringLiteral("Unlink"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, unlink, connection](QAbstractButton* button) {
        if (button == unlink)
            QMetaObject::invokeMethod(this, [this, connection] { unlinkAccount(connection); }, Qt::QueuedConnection);
    });
    box->open();
}

void BackupJobEditor::unlinkAccount(const BackupConnection& connection)
{
    RcloneService::shared().unlink(connection.remoteName, this, [this, connection](std::optional<QString> failure) {
        if (failure) {
            m_unlinkError = *failure;
            refresh();
            return;
        }
        m_unlinkError.reset();
        if (m_draft.remoteName == connection.remoteName) {
            m_draft.remoteName.clear();
            m_draft.accountLabel.clear();
        }
        refresh();
        BackupScheduler::RemovalReport report;
        report.connectionNote = QStringLiteral("Sign-in ") + connection.remoteName
                                + QStringLiteral(" removed from this computer.");
        m_foreignRemoval->offer(BackupScheduler::shared().foreignJobs(connection.remoteName), connection.remoteName,
                                report);
    });
}

void BackupJobEditor::showForeignRemovalOffer()
{
    auto* box = alertBox(m_foreignRemoval->confirmationTitle(), m_foreignRemoval->confirmationMessage(), this);
    box->setObjectName(QStringLiteral("foreignRemovalConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* leave = box->addButton(QStringLiteral("Leave them"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    QPointer<ForeignJobRemovalController> controller(m_foreignRemoval);
    connect(box, &QMessageBox::finished, this, [controller] {
        if (controller)
            controller->setOffering(false);
    });
    connect(box, &QMessageBox::buttonClicked, this, [controller, leave, remove](QAbstractButton* button) {
        if (!controller)
            return;
        if (button == remove)
            controller->remove();
        else if (button == leave)
            controller->leaveInPlace();
    });
    box->open();
}

void BackupJobEditor::pickOnlyAccount(const std::vector<BackupConnection>& connections)
{
    if (m_draft.remoteName.isEmpty() && connections.size() == 1) {
        m_draft.remoteName = connections.front().remoteName;
        m_draft.accountLabel = connections.front().accountLabel;
    }
}

void BackupJobEditor::setRemoteFolder(const QString& folder)
{
    m_draft.remoteFolder = folder;
    refreshDestination();
    refreshSaveButton();
    Q_EMIT stateChanged();
}

void BackupJobEditor::setEncryptionDraft(const BackupEncryptionDraft& draft)
{
    m_encryptionDraft = draft;
    m_encryption->setDraft(draft);
    refreshDestination();
    refreshSaveButton();
    Q_EMIT stateChanged();
}

void BackupJobEditor::setRetentionDays(int days)
{
    m_draft.versionRetentionDays = BackupRetentionSection::clamped(days);
    if (m_retention->days() != *m_draft.versionRetentionDays)
        m_retention->setDays(*m_draft.versionRetentionDays);
    Q_EMIT stateChanged();
}

void BackupJobEditor::setScheduleEnabled(bool enabled)
{
    m_scheduleEnabled = enabled;
    if (m_scheduleToggle->isChecked() != enabled)
        m_scheduleToggle->setChecked(enabled);
    refreshSchedule();
    Q_EMIT stateChanged();
}

void BackupJobEditor::setSchedule(const BackupSchedule& schedule)
{
    m_schedule = schedule;
    refreshSchedule();
    Q_EMIT stateChanged();
}

void BackupJobEditor::startScan()
{
    m_scan.reset();
    m_scannedSoFar = 0;
    m_isScanning = true;
    m_scanCard->setScan(std::nullopt);
    m_scanCard->setScannedSoFar(0);
    m_scanCard->setScanning(true);
    m_scanner->start(m_draft.sourcePath, m_draft.includedSubpaths, scanRules());
}

// --- Save ------------------------------------------------------------------

void BackupJobEditor::save()
{
    if (!canSave())
        return;
    // The same folder is named here; folders inside one another are refused
    // by the validation below, with its own sentence.
    const auto other = m_draft.destinationConflict(BackupJobStore::shared().jobs());
    if (other && BackupText::trimFolder(other->remoteFolder).toLower() == BackupText::trimFolder(m_draft.remoteFolder).toLower()) {
        m_saveError = destinationConflictMessage(*other, m_draft.remoteFolder);
        refresh();
        return;
    }
    m_saveError.reset();
    refresh();
    if (const auto what = narrowedAway(m_isNew, m_originalSubpaths, m_draft.includedSubpaths)) {
        showNarrowingConfirmation(*what);
        return;
    }
    performSave();
}

void BackupJobEditor::showNarrowingConfirmation(const QString& what)
{
    m_narrowingMessage = QStringLiteral("This backup will no longer cover ") + what
                         + QStringLiteral(". Copies already in the cloud are left where they are \u2014 nothing is "
                                          "deleted \u2014 but they stop being kept up to date.");
    auto* box = alertBox(QStringLiteral("Stop backing up part of this folder?"), m_narrowingMessage, this);
    box->setObjectName(QStringLiteral("narrowingConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* go = box->addButton(QStringLiteral("Save anyway"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, go](QAbstractButton* button) {
        if (button == go)
            QMetaObject::invokeMethod(this, &BackupJobEditor::performSave, Qt::QueuedConnection);
    });
    m_narrowingBox = box;
    box->open();
}

void BackupJobEditor::performSave()
{
    if (m_closed)
        return;
    const BackupJob job = builtJob();
    if (const auto checked = BackupCommandLine::conflict(job, BackupJobStore::shared().jobs()); !checked) {
        m_saveError = checked.error().message();
        refresh();
        return;
    }
    if (m_isNew && job.encryption) {
        const auto rclone = YTDLPToolLocator::locate(QStringLiteral("rclone"));
        if (!rclone) {
            m_saveError = QStringLiteral("The backup tool isn't set up yet, so the password can't be checked. Set up "
                                         "the missing tools first.");
            refresh();
            return;
        }
        m_isSaving = true;
        m_saveError.reset();
        refresh();
        startPasswordCheck(job, *rclone);
        return;
    }
    commit(job);
}

BackupJob BackupJobEditor::builtJob() const
{
    BackupJob job = m_draft;
    if (m_isNew)
        job.encryption = m_encryptionDraft.encryption(m_draft.providerID);
    if (job.name.trimmed().isEmpty())
        job.name = BackupJob::defaultName(job.sourcePath);
    if (job.excludePatterns)
        job.excludePatterns = BackupOwnSkipListSection::rules(m_ownSkipText);
    job.schedule = m_scheduleEnabled ? std::optional<BackupSchedule>(m_schedule) : std::nullopt;
    return job;
}

void BackupJobEditor::startPasswordCheck(const BackupJob& job, const QString& rclonePath)
{
    auto* watcher = new QFutureWatcher<PasswordCheck>(this);
    connect(watcher, &QFutureWatcher<PasswordCheck>::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        const PasswordCheck check = watcher->result();
        m_isSaving = false;
        // The user closed the sheet meanwhile: nothing of this edit is saved.
        if (m_closed) {
            Q_EMIT stateChanged();
            return;
        }
        if (!check.outcome) {
            m_saveError = check.failure;
            refresh();
            return;
        }
        refresh();
        if (*check.outcome == BackupEncryptionSetup::KeyOutcome::created)
            showKeySavedSheet(job);
        else
            commit(job);
    });
    watcher->setFuture(QtConcurrent::run([job, rclonePath] {
        PasswordCheck check;
        const auto environment = BackupCredentialStore::rcloneEnvironment();
        if (!environment) {
            check.failure = environment.error().message();
            return check;
        }
        const auto outcome = BackupEncryptionSetup::ensureKey(job, rclonePath, *environment);
        if (outcome)
            check.outcome = *outcome;
        else
            check.failure = BackupEncryptionSetup::message(outcome.error());
        return check;
    }));
}

void BackupJobEditor::showKeySavedSheet(const BackupJob& job)
{
    m_pendingKeyJob = job;
    const QString name = job.encryption ? job.encryption->keyName.trimmed() : QString();
    auto* sheet = new BackupKeySavedSheet(name, {}, this);
    QPointer<BackupKeySavedSheet> guard(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(sheet->confirmButton(), &QPushButton::clicked, this, [this, guard, job] {
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
        confirmKeySaved(job);
    });
    m_keySheet = sheet;
    sheet->open();
    Q_EMIT stateChanged();
}

void BackupJobEditor::confirmKeySaved(const BackupJob& job)
{
    if (job.encryption)
        BackupKeyReminder().confirmSaved(job.encryption->keyName.trimmed());
    m_pendingKeyJob.reset();
    commit(job);
}

void BackupJobEditor::commit(const BackupJob& job)
{
    if (m_closed)
        return;
    if (m_callbacks.onSave) {
        if (const auto failure = m_callbacks.onSave(job)) {
            // The job did not reach the store: keep the sheet and the schedule as they are.
            m_saveError = *failure;
            refresh();
            return;
        }
    }
    m_closed = true;
    // The service manager is called off the GUI thread; a failure is kept by
    // the scheduler for the page, and the stored job stays.
    if (const auto apply = schedulerHooks().applySchedule)
        (void)QtConcurrent::run([apply, job] { apply(job); });
}

void BackupJobEditor::cancel()
{
    m_closed = true;
    if (m_signingInWithBrowser) {
        m_signingInWithBrowser = false;
        RcloneService::shared().cancelConnect();
    }
    m_scanner->cancel();
    if (m_callbacks.onCancel)
        m_callbacks.onCancel();
}

void BackupJobEditor::reject()
{
    cancel();
}

void BackupJobEditor::requestDelete()
{
    auto* box = alertBox(deleteTitle(m_draft.name),
                         deletionMessage(schedulerHooks().foreignJobLabels
                                             ? schedulerHooks().foreignJobLabels(m_draft.remoteName)
                                             : QStringList()),
                         this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            QMetaObject::invokeMethod(this, &BackupJobEditor::confirmDelete, Qt::QueuedConnection);
    });
    box->open();
}

void BackupJobEditor::confirmDelete()
{
    m_closed = true;
    m_scanner->cancel();
    if (m_callbacks.onDelete)
        m_callbacks.onDelete();
}

QStringList BackupJobEditor::visibleTexts() const
{
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->isVisibleTo(const_cast<BackupJobEditor*>(this)) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}
