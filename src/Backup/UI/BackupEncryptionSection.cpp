/*
 * Shows and edits a BackupEncryptionDraft in one of two boxes: a locked summary for a saved job,
 * or a switch with password and folder fields for a new one. User input changes m_draft and goes
 * through changed(), which redraws and then emits draftChanged; the public setters store their
 * value and only redraw. refresh() derives the widgets' state from the draft, provider, remote and
 * existing jobs. It also starts the delayed keyring lookup, whose answer comes back through
 * another refresh().
 */
#include "Backup/UI/BackupEncryptionSection.h"

#include "Backup/Model/BackupCryptKeychain.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/UI/BackupEditorTexts.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using BackupSourcesWidgets::text;

namespace {
QLabel* caption(const QString& content, QWidget* parent)
{
    return text(content, QORType::caption(), QORTheme::textSecondary().color(), true, parent);
}
} // namespace

BackupEncryptionSection::BackupEncryptionSection(QWidget* parent)
    : BackupEditorCard(QStringLiteral("Privacy"), parent)
{
    // Locked: what the saved job was stored with.
    m_lockedBox = new QWidget(this);
    auto* locked = new QVBoxLayout(m_lockedBox);
    locked->setContentsMargins(0, 0, 0, 0);
    locked->setSpacing(6);
    auto* lockRow = new QHBoxLayout;
    lockRow->setSpacing(7);
    m_lockSymbol = new QLabel(m_lockedBox);
    m_lockLabel = text(QString(), QORType::system(13, QFont::DemiBold), QORTheme::textPrimary().color(), true, m_lockedBox);
    lockRow->addWidget(m_lockSymbol, 0, Qt::AlignTop);
    lockRow->addWidget(m_lockLabel, 1);
    locked->addLayout(lockRow);
    locked->addWidget(caption(QStringLiteral("Encryption can't be changed on an existing backup, because its files would "
                                             "land in a different place. To change it, set up a new backup."),
                              m_lockedBox));
    content()->addWidget(m_lockedBox);

    // Editable: a new job.
    m_editBox = new QWidget(this);
    auto* edit = new QVBoxLayout(m_editBox);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setSpacing(8);
    m_toggle = new QCheckBox(QStringLiteral("Encrypt before upload (recommended)"), m_editBox);
    m_toggle->setAccessibleDescription(
        QStringLiteral("Locks every file and folder name with a password before it leaves this computer."));
    // clicked comes from the user and not from setChecked(), so refresh() can show a provider
    // default without turning it into an explicit choice.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) {
        m_draft.choice = on;
        changed();
    });
    edit->addWidget(m_toggle);
    edit->addWidget(caption(QStringLiteral("Your files are locked with a password on this computer before they are "
                                           "uploaded, so nobody who gets into the cloud account can read them."),
                            m_editBox));

    // Password and folder controls share this parent, so refresh() hides them together when
    // encryption is off.
    m_details = new QWidget(m_editBox);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 4, 0, 0);
    details->setSpacing(10);
    auto* divider = new QFrame(m_details);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(QORTheme::border().color().name(QColor::HexArgb)));
    details->addWidget(divider);

    auto* keyColumn = new QVBoxLayout;
    keyColumn->setSpacing(6);
    keyColumn->addWidget(caption(QStringLiteral("Name of the backup password"), m_details));
    m_keyField = new QLineEdit(m_details);
    // The placeholder is just a hint: an emptied field leaves an empty name in the draft, and
    // problem() reports it.
    m_keyField->setPlaceholderText(BackupEncryptionDraft::defaultName);
    m_keyField->setAccessibleName(QStringLiteral("Name of the backup password"));
    // textEdited is not emitted by setText(), so filling the field from refresh() doesn't loop
    // back into the draft.
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString& value) {
        m_draft.setKeyNameTyped(value);
        changed();
    });
    keyColumn->addWidget(m_keyField);
    m_keyCaption = caption(QString(), m_details);
    keyColumn->addWidget(m_keyCaption);
    m_reuse = new QToolButton(m_details);
    m_reuse->setText(QStringLiteral("Use the password of another backup\u2026"));
    m_reuse->setAccessibleName(QStringLiteral("Use the password of another backup"));
    m_reuse->setPopupMode(QToolButton::InstantPopup);
    m_reuse->setMenu(new QMenu(m_reuse));
    keyColumn->addWidget(m_reuse, 0, Qt::AlignLeft);
    details->addLayout(keyColumn);

    auto* folderColumn = new QVBoxLayout;
    folderColumn->setSpacing(6);
    folderColumn->addWidget(caption(QStringLiteral("Encrypted folder in the cloud"), m_details));
    m_folderField = new QLineEdit(m_details);
    m_folderField->setPlaceholderText(BackupEncryptionDraft::defaultName);
    m_folderField->setFont(QORTheme::mono(12));
    m_folderField->setAccessibleName(QStringLiteral("Encrypted folder in the cloud"));
    connect(m_folderField, &QLineEdit::textEdited, this, [this](const QString& value) {
        m_draft.setRootFolderTyped(value);
        changed();
    });
    folderColumn->addWidget(m_folderField);
    folderColumn->addWidget(caption(QStringLiteral("Everything encrypted goes inside this one folder. It must be new "
                                                   "or empty the first time."),
                                    m_details));
    details->addLayout(folderColumn);
    m_problem = text(QString(), QORType::caption(), QORTheme::dangerTint().color(), true, m_details);
    details->addWidget(m_problem);
    edit->addWidget(m_details);
    content()->addWidget(m_editBox);

    // start() on a running timer begins the 250 ms again, so a burst of keystrokes ends in one
    // lookup.
    m_keyringDelay.setSingleShot(true);
    m_keyringDelay.setInterval(250);
    connect(&m_keyringDelay, &QTimer::timeout, this, &BackupEncryptionSection::askKeyring);
    refresh();
}

// Collects the encryption settings of jobs on the same remote, in job order and without
// duplicates. Two entries are duplicates when the normalized password name and the trimmed,
// lower-cased folder both match: with the same name, folders "Photos" and "photos" give one entry,
// spelled as in the first job.
std::vector<BackupEncryption> BackupEncryptionSection::reusablePasswords(const std::vector<BackupJob>& jobs,
                                                                         const QString& remoteName)
{
    std::vector<BackupEncryption> kept;
    QList<QPair<QString, QString>> seen;
    for (const BackupJob& job : jobs) {
        if (job.remoteName != remoteName || !job.encryption)
            continue;
        const QPair<QString, QString> key {job.encryption->normalizedKeyName(),
                                           BackupText::trimFolder(job.encryption->rootFolder).toLower()};
        if (seen.contains(key))
            continue;
        seen.append(key);
        kept.push_back(*job.encryption);
    }
    return kept;
}

// An equal draft is ignored and no signal is sent, so an owner may hand back the draft it received
// from draftChanged without starting a loop.
void BackupEncryptionSection::setDraft(const BackupEncryptionDraft& draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    refresh();
}

void BackupEncryptionSection::setProviderID(const QString& providerID)
{
    m_providerID = providerID;
    refresh();
}

void BackupEncryptionSection::setRemoteName(const QString& remoteName)
{
    m_remoteName = remoteName;
    refresh();
}

void BackupEncryptionSection::setExistingJobs(const std::vector<BackupJob>& jobs)
{
    m_jobs = jobs;
    refresh();
}

// isHidden() reflects the label's own hidden flag, so this works even while the card's window has
// not been shown.
QString BackupEncryptionSection::keyCaption() const
{
    return m_keyCaption->isHidden() ? QString() : m_keyCaption->text();
}

QString BackupEncryptionSection::problemText() const
{
    return m_problem->isHidden() ? QString() : m_problem->text();
}

QString BackupEncryptionSection::lockedText() const
{
    return m_lockedBox->isHidden() ? QString() : m_lockLabel->text();
}

// Redraws before emitting, so a listener that reads the card's texts sees them in step with the
// draft it receives.
void BackupEncryptionSection::changed()
{
    refresh();
    Q_EMIT draftChanged(m_draft);
}

void BackupEncryptionSection::refresh()
{
    const bool on = m_draft.isOn(m_providerID);
    m_lockedBox->setVisible(m_draft.isLocked);
    m_editBox->setVisible(!m_draft.isLocked);
    // A locked job needs just the summary. Returning here leaves the edit fields alone and keeps
    // the keyring from being asked.
    if (m_draft.isLocked) {
        const BackupProvider* provider = BackupProvider::provider(m_providerID);
        const QString providerName = provider ? provider->displayName : QStringLiteral("Cloud");
        const QString symbol = on ? QStringLiteral("lock.fill") : QStringLiteral("lock.open");
        m_lockSymbol->setPixmap(QORSymbol::pixmap(symbol, 14, QORTheme::textPrimary().color(), std::max<qreal>(devicePixelRatioF(), 2.0)));
        m_lockLabel->setText(on ? BackupText::encryptionSummary(m_draft.keyName, providerName, m_draft.rootFolder)
                                : QStringLiteral("Not encrypted"));
        m_lockLabel->setAccessibleName(on ? QStringLiteral("Encrypted. Password: ") + m_draft.keyName
                                                + QStringLiteral(". Drive folder: ") + m_draft.rootFolder
                                                + QStringLiteral(".")
                                          : QStringLiteral("Not encrypted"));
        return;
    }
    {
        // Blocks the toggled signal that setChecked() would send, since this change comes from the
        // draft.
        const QSignalBlocker block(m_toggle);
        m_toggle->setChecked(on);
    }
    m_details->setVisible(on);
    // Setting even the same text would move the cursor to the end and clear the undo history,
    // which would disturb typing in the middle of a name.
    if (m_keyField->text() != m_draft.keyName)
        m_keyField->setText(m_draft.keyName);
    if (m_folderField->text() != m_draft.rootFolder)
        m_folderField->setText(m_draft.rootFolder);

    // Must be trimmed as in askKeyring(). Otherwise the answered name would not equal this one and
    // each refresh would start another lookup.
    const QString name = BackupText::trimBlanks(m_draft.keyName);
    m_keyCaption->setVisible(on && !name.isEmpty());
    if (!name.isEmpty()) {
        // Until the keyring answers for this name, a new password is assumed:
        // a failing keyring counts the same way; Save does the real check.
        const bool exists = m_answeredName == name && m_answerExists;
        m_keyCaption->setText(exists ? QStringLiteral("A password with this name already exists on this computer and "
                                                      "will be used again.")
                                     : QStringLiteral("A new password will be made for you and kept safely in this "
                                                      "computer's keyring."));
        // Starts a lookup when encryption is on and this name is neither answered nor being asked.
        // Without the last two checks the refresh after an answer would ask again.
        if (on && m_answeredName != name && m_askedName != name)
            m_keyringDelay.start();
    }

    const auto reusable = reusablePasswords(m_jobs, m_remoteName);
    m_reuse->setVisible(!reusable.empty());
    QMenu* menu = m_reuse->menu();
    // The entries depend on jobs and remote, so the menu is rebuilt from scratch; each action
    // holds its own copy of the encryption because the list ends with this call.
    menu->clear();
    for (const BackupEncryption& encryption : reusable) {
        QAction* action = menu->addAction(encryption.keyName + QStringLiteral(" \u2014 folder ") + encryption.rootFolder);
        connect(action, &QAction::triggered, this, [this, encryption] {
            m_draft.reuse(encryption);
            changed();
        });
    }
    const auto problem = m_draft.problem(m_providerID);
    m_problem->setVisible(problem.has_value());
    m_problem->setText(problem.value_or(QString()));
}

// Runs one lookup at a time for the current name. If the name changes from "A" to "B" while "A" is
// being asked, the call for "B" returns here; when "A" is answered, refresh() finds "B" unanswered
// and starts the delay again.
void BackupEncryptionSection::askKeyring()
{
    const QString name = BackupText::trimBlanks(m_draft.keyName);
    if (name.isEmpty() || (m_keyringWatcher && m_keyringWatcher->isRunning()))
        return;
    // Recorded before the worker starts, so a refresh in the meantime sees the name as already
    // asked.
    m_askedName = name;
    if (!m_keyringWatcher) {
        m_keyringWatcher = new QFutureWatcher<bool>(this);
        connect(m_keyringWatcher, &QFutureWatcher<bool>::finished, this, [this] {
            // The answer belongs to the name that was asked, which may no longer be the one in the
            // field. It is stored before refresh(), which compares the two.
            m_answeredName = m_askedName;
            m_answerExists = m_keyringWatcher->result();
            m_askedName.clear();
            refresh();
        });
    }
    // The worker gets its own copy of the name and touches no member or widget, as it runs outside
    // the GUI thread.
    m_keyringWatcher->setFuture(QtConcurrent::run([name] {
        const auto exists = BackupCryptKeychain::passwordExists(name);
        // A missing result and a "no" both become false, so the caption then announces a new
        // password.
        return exists && *exists;
    }));
}
