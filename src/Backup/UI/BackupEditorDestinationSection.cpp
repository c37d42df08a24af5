/*
 * Lets the user choose the provider, account and folder of a backup job and keeps the draft in
 * step. Handlers change the draft and emit changed(); the rows and fields catch up when refresh()
 * is called, which needs buildCard() to have run. Connecting goes through the shared RcloneService
 * and ends in its state signal, where the new account is selected. Unlinking removes the sign-in
 * first and then hands the scheduler's foreign jobs for it to the removal controller. E-mail
 * lookups run one after another and are abandoned when the list of accounts changes.
 */
#include "Backup/UI/BackupEditorDestinationSection.h"

#include "Backup/Model/BackupConnectionStore.h"
#include "Backup/Model/BackupJobStore.h"
#include "Backup/Model/BackupProvider.h"
#include "Backup/Runs/BackupScheduler.h"
#include "Backup/Runs/ForeignJobRemovalController.h"
#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "Backup/UI/BackupCredentialForm.h"
#include "Backup/UI/BackupEditorCard.h"
#include "Backup/UI/BackupEditorTexts.h"
#include "Backup/UI/BackupErrorRow.h"
#include "Backup/UI/BackupProviderPicker.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using BackupSourcesWidgets::text;

// The sheet parent owns this object and is also the parent of its alerts and error boxes, so it
// must be a live widget. Using this object as the context of the connections ends them when it is
// destroyed, although the service is shared.
BackupEditorDestinationSection::BackupEditorDestinationSection(BackupJob& draft, const BackupEncryptionDraft& encryption,
                                                               ForeignJobLabels foreignJobLabels, QWidget* sheetParent)
    : QObject(sheetParent),
      m_draft(draft),
      m_encryption(encryption),
      m_foreignJobLabels(std::move(foreignJobLabels)),
      m_sheetParent(sheetParent),
      m_accountLabel(draft.accountLabel)
{
    RcloneService& rclone = RcloneService::shared();
    connect(&rclone, &RcloneService::stateChanged, this, [this] { handleConnectionChange(RcloneService::shared().state()); });
    m_foreignRemoval = new ForeignJobRemovalController(BackupScheduler::shared(), this);
    // The signal comes for both the start and the end of an offer. Only the start opens a box;
    // without the test, the setOffering(false) sent by a closing box could open the next one.
    connect(m_foreignRemoval, &ForeignJobRemovalController::isOfferingChanged, this, [this] {
        if (m_foreignRemoval->isOffering())
            showForeignRemovalOffer();
    });
    connect(m_foreignRemoval, &ForeignJobRemovalController::reportChanged, this,
            &BackupEditorDestinationSection::removalReportChanged);
}

// --- Card ------------------------------------------------------------------

QWidget* BackupEditorDestinationSection::buildCard()
{
    // The card is made without a parent, so the caller must place it in a layout or own it.
    auto* card = new BackupEditorCard(QStringLiteral("Where it goes"));
    m_providerPicker = new BackupProviderPicker(card);
    // An empty id in the draft means no provider yet and is passed as nullopt. The selection is
    // set before the signal is connected, so building the card does not count as a choice by the
    // user.
    m_providerPicker->setSelectedProviderID(m_draft.providerID.isEmpty() ? std::nullopt
                                                                         : std::optional<QString>(m_draft.providerID));
    connect(m_providerPicker, &BackupProviderPicker::selectedProviderIDChanged, this,
            [this](const QString& id) { setProviderSelection(id); });
    card->content()->addWidget(m_providerPicker);

    // Everything that needs a provider sits in this one widget, so refresh() can hide it all with
    // a single call.
    m_providerDetails = new QWidget(card);
    auto* details = new QVBoxLayout(m_providerDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    details->addWidget(BackupEditorKit::divider(m_providerDetails));

    m_accountRows = new QVBoxLayout;
    m_accountRows->setSpacing(8);
    details->addLayout(m_accountRows);
    m_addAnother = new QORButton(QORButtonStyle::tertiary, QStringLiteral("\uFF0B Add another account"), m_providerDetails);
    connect(m_addAnother, &QPushButton::clicked, this, &BackupEditorDestinationSection::addAnotherAccount);
    details->addWidget(m_addAnother, 0, Qt::AlignLeft);
    m_connectDivider = BackupEditorKit::divider(m_providerDetails);
    details->addWidget(m_connectDivider);
    m_connectArea = new QWidget(m_providerDetails);
    m_connectSlot = new QVBoxLayout(m_connectArea);
    m_connectSlot->setContentsMargins(0, 0, 0, 0);
    m_connectSlot->setSpacing(9);
    details->addWidget(m_connectArea);

    details->addWidget(BackupEditorKit::divider(m_providerDetails));
    auto* folder = new QVBoxLayout;
    folder->setSpacing(6);
    m_folderCaption = BackupEditorKit::caption(QString(), m_providerDetails);
    folder->addWidget(m_folderCaption);
    m_folderField = new QLineEdit(m_providerDetails);
    m_folderField->setPlaceholderText(QStringLiteral("qor-workstation-backups"));
    m_folderField->setFont(QORTheme::mono(12));
    m_folderField->setText(m_draft.remoteFolder);
    // textEdited ignores setText, so refreshDestination() can copy the draft's folder into the
    // field without it being reported as an edit.
    connect(m_folderField, &QLineEdit::textEdited, this, &BackupEditorDestinationSection::remoteFolderEdited);
    folder->addWidget(m_folderField);
    m_fullPlace = BackupEditorKit::caption(QString(), m_providerDetails);
    folder->addWidget(m_fullPlace);
    folder->addWidget(BackupEditorKit::caption(QStringLiteral("The backup lives inside this folder \u2014 current/ holds the mirror, "
                                             "versions/ keeps replaced and deleted files. Changing it on an existing "
                                             "backup starts fresh at the new folder; files already uploaded stay where "
                                             "they are."),
                              m_providerDetails));
    details->addLayout(folder);
    card->content()->addWidget(m_providerDetails);

    // The error slot lies outside m_providerDetails, so a save error stays visible while no
    // provider is chosen.
    m_whereErrorSlot = new QVBoxLayout;
    m_whereErrorSlot->setContentsMargins(0, 0, 0, 0);
    m_whereErrorSlot->setSpacing(8);
    card->content()->addLayout(m_whereErrorSlot);
    return card;
}

// --- Refresh ---------------------------------------------------------------

void BackupEditorDestinationSection::refresh()
{
    // An id that matches no provider gives null here, and the details are then hidden and left as
    // they were.
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    m_providerDetails->setVisible(provider != nullptr);
    if (provider) {
        // The connect area is rebuilt only for another provider. A refresh for the same one keeps
        // its widgets, and with them a half-typed key or account name.
        if (m_connectAreaProvider != provider->id)
            rebuildConnectArea(provider);

        const auto connections = BackupConnectionStore::shared().connections(provider->id);
        // This may select an account, so it has to come before the rows are built, or the only
        // account would be drawn as not selected.
        pickOnlyAccount(connections);
        BackupEditorKit::clearLayoutLater(m_accountRows);
        // The same test, turned round, decides whether an account name is asked for in
        // rebuildConnectArea() and whether e-mail addresses are looked up in
        // refreshAccountEmails(). Change the three together.
        const bool bare = provider->authentication != BackupProvider::Authentication::signIn
                          || bareAccountProviderIDs.contains(provider->id);
        for (const BackupConnection& connection : connections) {
            const bool selected = connection.remoteName == m_draft.remoteName;
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* select = new QPushButton(m_providerDetails);
            select->setFlat(true);
            select->setCheckable(true);
            // The mark comes from the draft, not from the button. A click toggles the button by
            // itself, and the next refresh replaces it with one that matches the draft again.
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
            // A QPushButton takes its size from its own text and icon, not from a layout placed
            // inside it. The fixed minimum keeps the row tall enough for the labels.
            select->setMinimumHeight(30);
            // The connection is captured by copy because the list it comes from is gone by the
            // time of a click.
            connect(select, &QPushButton::clicked, this, [this, connection] { selectAccount(connection); });
            row->addWidget(select, 1);
            auto* unlink = new QToolButton(m_providerDetails);
            unlink->setAutoRaise(true);
            // The icon is drawn for a pixel ratio of at least 2: a ratio of 1.0 is raised to 2.0,
            // while 3.0 is kept.
            unlink->setIcon(QIcon(QORSymbol::pixmap(QStringLiteral("minus.circle"), 14, QORTheme::textSecondary().color(),
                                                    std::max<qreal>(m_sheetParent->devicePixelRatioF(), 2.0))));
            unlink->setToolTip(QStringLiteral("Unlink this account\u2026"));
            unlink->setAccessibleName(QStringLiteral("Unlink ") + account);
            connect(unlink, &QToolButton::clicked, this, [this, connection] { requestUnlink(connection); });
            row->addWidget(unlink);
            m_accountRows->addLayout(row);
        }
        refreshAccountEmails(connections, *provider);
        // Three cases follow. Without accounts only the connect area shows; with accounts only the
        // button for adding another shows; while one is being added, the button gives way to the
        // divider and the connect area.
        const bool none = connections.empty();
        m_addAnother->setVisible(!none && !m_isAddingAccount);
        m_connectDivider->setVisible(!none && m_isAddingAccount);
        m_connectArea->setVisible(none || m_isAddingAccount);
    }
    refreshDestination();
}

void BackupEditorDestinationSection::rebuildConnectArea(const BackupProvider* provider)
{
    m_connectAreaProvider = provider->id;
    BackupEditorKit::clearLayoutLater(m_connectSlot);
    // The old widgets are only hidden now and deleted later, so these pointers are reset at once.
    // Each provider fills just one branch below, and refreshConnecting() tells by null which
    // widgets exist.
    m_accountLabelField = nullptr;
    m_signInButton = nullptr;
    m_cancelSignInButton = nullptr;
    m_credentialForm = nullptr;
    m_connectError = nullptr;
    if (provider->authentication == BackupProvider::Authentication::signIn) {
        if (!bareAccountProviderIDs.contains(provider->id)) {
            m_connectSlot->addWidget(BackupEditorKit::caption(
                QStringLiteral("Which account is this? (shown on the backup, so you can tell them apart)"), m_connectArea));
            m_accountLabelField = new QLineEdit(m_connectArea);
            m_accountLabelField->setPlaceholderText(QStringLiteral("you@example.com"));
            // The typed name is kept in m_accountLabel rather than in the field, so it is still
            // there when the area is built again.
            m_accountLabelField->setText(m_accountLabel);
            connect(m_accountLabelField, &QLineEdit::textEdited, this, [this](const QString& value) { m_accountLabel = value; });
            m_connectSlot->addWidget(m_accountLabelField);
        }
        m_signInButton = new QORButton(QORButtonStyle::primary, QStringLiteral("Sign in with ") + provider->displayName,
                                       m_connectArea);
        connect(m_signInButton, &QPushButton::clicked, this, &BackupEditorDestinationSection::signInWithBrowser);
        m_cancelSignInButton = new QORButton(QORButtonStyle::secondary, QStringLiteral("Cancel"), m_connectArea);
        m_cancelSignInButton->setObjectName(QStringLiteral("cancelSignIn"));
        // This only asks the service to stop. The buttons return to normal in
        // handleConnectionChange(), once the service reports a new state.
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
                &BackupEditorDestinationSection::connectWithCredentials);
        m_connectSlot->addWidget(m_credentialForm);
    }
    m_connectError = BackupEditorKit::caption(QString(), m_connectArea);
    m_connectError->setObjectName(QStringLiteral("connectError"));
    m_connectError->setWordWrap(true);
    m_connectError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette errorPalette = m_connectError->palette();
    errorPalette.setColor(QPalette::WindowText, QORTheme::danger().color());
    m_connectError->setPalette(errorPalette);
    m_connectSlot->addWidget(m_connectError);
    // An attempt may already be running when the area is rebuilt, so the new widgets take over the
    // current state straight away.
    refreshConnecting();
}

// Updates the folder part alone and leaves the account rows and the connect area untouched, so it
// is cheap enough to run for a change of folder or encryption.
void BackupEditorDestinationSection::refreshDestination()
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    m_folderCaption->setText(QStringLiteral("Folder in ") + provider->displayName);
    // Writing the same text again would move the cursor to the end while the user is typing in the
    // middle.
    if (m_folderField->text() != m_draft.remoteFolder)
        m_folderField->setText(m_draft.remoteFolder);
    // No line means there is no full place to show, and the caption is hidden rather than left
    // with old text.
    const auto line = BackupText::destinationFolderLine(m_draft.remoteFolder, m_encryption.encryption(m_draft.providerID));
    m_fullPlace->setVisible(line.has_value());
    if (line)
        m_fullPlace->setText(QStringLiteral("Full place in ") + provider->displayName + QStringLiteral(": ") + *line);
}

// Rebuilds the whole slot in a fixed order: the save error, the removal report, then the unlink
// error. Each may be absent, and with none of them the slot stays empty.
void BackupEditorDestinationSection::refreshErrors(const std::optional<QString>& saveError)
{
    BackupEditorKit::clearLayoutLater(m_whereErrorSlot);
    if (saveError)
        m_whereErrorSlot->addWidget(BackupErrorRow::box(*saveError, m_sheetParent));
    if (m_foreignRemoval->report()) {
        // What the latest removal did, with its own Dismiss.
        const BackupScheduler::RemovalReport& report = *m_foreignRemoval->report();
        // Leftovers alone decide between the warning look and the success look; the summary lines
        // are shown in both cases.
        const bool leftovers = !report.leftovers().empty();
        auto* box = new BackupSourcesWidgets::Panel(
            (leftovers ? QORTheme::warning() : QORTheme::success()).color(0.1), std::nullopt, 8, m_sheetParent);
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
            QLabel* label = BackupEditorKit::caption(line, box);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(label);
        }
        row->addLayout(lines, 1);
        auto* dismiss = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Dismiss"), box);
        // Queued, so the report is cleared after the click has been handled and not while the
        // button is still inside its own signal.
        connect(dismiss, &QPushButton::clicked, m_foreignRemoval, &ForeignJobRemovalController::clearReport,
                Qt::QueuedConnection);
        row->addWidget(dismiss, 0, Qt::AlignTop);
        m_whereErrorSlot->addWidget(box);
    }
    if (m_unlinkError)
        m_whereErrorSlot->addWidget(BackupErrorRow::box(*m_unlinkError, m_sheetParent));
    // Shown at once, not on the layout's next pass, so a refresh is complete when it returns.
    for (int i = 0; i < m_whereErrorSlot->count(); ++i) {
        if (QWidget* w = m_whereErrorSlot->itemAt(i)->widget())
            w->show();
    }
}

// --- Accounts --------------------------------------------------------------

void BackupEditorDestinationSection::setProviderSelection(const std::optional<QString>& providerID)
{
    // A remote belongs to one provider, so another choice, or none, drops the account and leaves
    // the adding mode. Choosing the same provider again keeps the selected account.
    if (!providerID || *providerID != m_draft.providerID) {
        m_draft.remoteName.clear();
        m_draft.accountLabel.clear();
        m_isAddingAccount = false;
    }
    m_draft.providerID = providerID.value_or(QString());
    // When the choice came from the picker, it already shows this id, and the comparison stops the
    // two from calling each other. A choice made from code still reaches the picker.
    if (m_providerPicker->selectedProviderID() != providerID)
        m_providerPicker->setSelectedProviderID(providerID);
    Q_EMIT changed();
}

// The remote name and its label are written together, here as elsewhere, so the draft does not
// show one account's label while using another's sign-in.
void BackupEditorDestinationSection::selectAccount(const BackupConnection& connection)
{
    m_draft.remoteName = connection.remoteName;
    m_draft.accountLabel = connection.accountLabel;
    Q_EMIT changed();
}

// The name typed for the previous account is cleared so the new one does not inherit it. The
// adding mode lasts until a connection succeeds or another provider is chosen.
void BackupEditorDestinationSection::addAnotherAccount()
{
    m_accountLabel.clear();
    if (m_accountLabelField)
        m_accountLabelField->clear();
    m_isAddingAccount = true;
    Q_EMIT changed();
}

// Saves a click where there is nothing to choose: one account and an empty draft selects it, while
// with two the user decides. It changes the draft without emitting changed(), because it runs
// inside refresh() and a listener that refreshes would start over.
void BackupEditorDestinationSection::pickOnlyAccount(const std::vector<BackupConnection>& connections)
{
    if (m_draft.remoteName.isEmpty() && connections.size() == 1) {
        m_draft.remoteName = connections.front().remoteName;
        m_draft.accountLabel = connections.front().accountLabel;
    }
}

// Brings the buttons, the form and the error text in line with m_isConnecting. Widgets of the
// branch that was not built are null and are skipped.
void BackupEditorDestinationSection::refreshConnecting()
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
        // The service may still hold the failure of an earlier attempt, so the message stays
        // hidden while a new one is running.
        const bool failed = !m_isConnecting && state.kind == RcloneService::ConnectionState::Kind::failed
                            && !state.message.isEmpty();
        m_connectError->setText(failed ? state.message : QString());
        m_connectError->setVisible(failed);
    }
}

// isHidden() looks at the label's own flag. isVisible() would also be false whenever the sheet
// around it is not on screen, and the error would seem to be missing.
QString BackupEditorDestinationSection::connectError() const
{
    return m_connectError && !m_connectError->isHidden() ? m_connectError->text() : QString();
}

void BackupEditorDestinationSection::signInWithBrowser()
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    // The flags are set before the service is called, so a state reported during the call already
    // counts as belonging to this attempt.
    m_isConnecting = true;
    m_signingInWithBrowser = true;
    refreshConnecting();
    // A name that is empty or only blanks is passed as nullopt, so the service can tell that none
    // was given.
    const QString label = BackupText::trimBlanks(m_accountLabel);
    RcloneService::shared().connectInBrowser(*provider, label.isEmpty() ? std::nullopt : std::optional<QString>(label));
}

// Stops only a browser sign-in begun by this section, since the service is shared; a connection
// made with typed credentials is left running. The flag falls before the cancel call, so a
// repeated call does nothing.
void BackupEditorDestinationSection::endSignIn()
{
    if (!m_signingInWithBrowser)
        return;
    m_signingInWithBrowser = false;
    RcloneService::shared().cancelConnect();
}

// Unlike the browser sign-in, this leaves m_signingInWithBrowser alone, so the Cancel button stays
// hidden and endSignIn() does not interrupt it.
void BackupEditorDestinationSection::connectWithCredentials(const QMap<QString, QString>& values)
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    m_isConnecting = true;
    refreshConnecting();
    RcloneService::shared().connect(*provider, values);
}

void BackupEditorDestinationSection::handleConnectionChange(const RcloneService::ConnectionState& state)
{
    using Kind = RcloneService::ConnectionState::Kind;
    // The service reports the end of a connect flow only through its state.
    if (m_isConnecting && state.kind != Kind::waitingForBrowser) {
        // Every state other than waitingForBrowser ends the attempt, success and failure alike.
        // The flags must fall before refreshConnecting(), which shows the failure message only
        // when no attempt is running.
        m_isConnecting = false;
        m_signingInWithBrowser = false;
        refreshConnecting();
    }
    if (state.kind != Kind::connected)
        return;
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    if (!provider)
        return;
    // The account is taken only if the store lists it under the provider chosen now. If the user
    // has switched provider in the meantime, the finished connection does not alter the draft.
    for (const BackupConnection& connection : BackupConnectionStore::shared().connections(provider->id)) {
        if (connection.remoteName == state.remoteName) {
            m_draft.remoteName = connection.remoteName;
            m_draft.accountLabel = connection.accountLabel;
            m_isAddingAccount = false;
            Q_EMIT changed();
            return;
        }
    }
}

// Replaces labels that are not e-mail addresses with the address the service finds. It is called
// on every refresh, so the comparison of remote names keeps repeated refreshes from asking again.
void BackupEditorDestinationSection::refreshAccountEmails(const std::vector<BackupConnection>& connections,
                                                          const BackupProvider& provider)
{
    QStringList remotes;
    for (const BackupConnection& connection : connections)
        remotes.append(connection.remoteName);
    // One lookup run per list of accounts shown; a changed list starts over.
    if (remotes == m_emailRemotes)
        return;
    m_emailRemotes = remotes;
    // Raising the number makes answers to earlier lookups stale: a lookup begun under 4 finds 5
    // and stops. This happens before the provider test, so switching to a provider without lookups
    // also ends the old run.
    const int generation = ++m_emailGeneration;
    if (provider.authentication != BackupProvider::Authentication::signIn || bareAccountProviderIDs.contains(provider.id))
        return;
    std::vector<BackupConnection> pending;
    for (const BackupConnection& connection : connections) {
        // Labels that already look like an address are skipped; a name the user typed in another
        // form is looked up.
        if (!BackupText::looksLikeEmail(connection.accountLabel))
            pending.push_back(connection);
    }
    lookUpEmail(std::move(pending), provider.id, generation);
}

// Handles the first pending account and passes the rest on from its answer, so one request runs at
// a time. With two accounts it is entered three times, the last time with an empty list, which
// ends the run.
void BackupEditorDestinationSection::lookUpEmail(std::vector<BackupConnection> pending, QString providerID, int generation)
{
    if (pending.empty() || generation != m_emailGeneration)
        return;
    // Copied, not referenced, because the next line erases the element and the answer still needs
    // it later.
    const BackupConnection connection = pending.front();
    pending.erase(pending.begin());
    RcloneService::shared().accountEmail(
        connection.remoteName, this,
        [this, connection, pending = std::move(pending), providerID, generation](std::optional<QString> email) mutable {
            // The list may have changed while the request was running, so the number is checked
            // again before anything is written.
            if (generation != m_emailGeneration)
                return;
            if (email && !email->isEmpty()) {
                BackupConnection relabelled = connection;
                relabelled.accountLabel = *email;
                // The draft has its own copy of the label, which must follow if this account is
                // the selected one; otherwise the job would keep the old name.
                if (m_draft.remoteName == connection.remoteName)
                    m_draft.accountLabel = *email;
                // The list keeps its remotes, so the lookups go on.
                if (!BackupConnectionStore::shared().add(relabelled))
                    m_unlinkError = QStringLiteral("Couldn't save the account's e-mail address: the settings file "
                                                   "could not be written.");
            }
            // The run continues without an address or after a failed save, so one account does not
            // hold up the others.
            lookUpEmail(std::move(pending), providerID, generation);
        });
}

// --- Unlinking -------------------------------------------------------------

QString BackupEditorDestinationSection::unlinkTitle(const BackupConnection& connection, const QString& providerName)
{
    // The first name that is not empty is used: the account label, then the provider, then a
    // general phrase. A label of "work" gives "Unlink work?", and with both empty the title is
    // "Unlink this account?".
    const QString who = !connection.accountLabel.isEmpty() ? connection.accountLabel
                        : !providerName.isEmpty()          ? providerName
                                                           : QStringLiteral("this account");
    return QStringLiteral("Unlink ") + who + QStringLiteral("?");
}

// Only asks; nothing is removed until the user confirms. The warning is worked out from the jobs
// stored at this moment together with the labels of foreign jobs.
void BackupEditorDestinationSection::requestUnlink(const BackupConnection& connection)
{
    const BackupProvider* provider = BackupProvider::provider(m_draft.providerID);
    // The callback is optional, and calling an empty std::function would throw, so without one the
    // list is simply empty.
    const QStringList foreign = m_foreignJobLabels ? m_foreignJobLabels(connection.remoteName) : QStringList();
    auto* box = BackupEditorKit::alertBox(unlinkTitle(connection, provider ? provider->displayName : QString()),
                                          connection.unlinkWarning(BackupJobStore::shared().jobs(), foreign),
                                          m_sheetParent);
    box->setObjectName(QStringLiteral("unlinkConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* unlink = box->addButton(QStringLiteral("Unlink"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, unlink, connection](QAbstractButton* button) {
        // Queued, so the unlinking starts after the box has handled its click. It can lead to a
        // refresh and to a second box, which should not happen inside this one's signal.
        if (button == unlink)
            QMetaObject::invokeMethod(this, [this, connection] { unlinkAccount(connection); }, Qt::QueuedConnection);
    });
    // open() returns at once, so the result arrives only through the signal above, and the box
    // deletes itself when closed.
    box->open();
}

// Works in the service's answer, not on return. On failure the error is kept for refreshErrors()
// and the draft stays as it is, since the sign-in was not removed.
void BackupEditorDestinationSection::unlinkAccount(const BackupConnection& connection)
{
    RcloneService::shared().unlink(connection.remoteName, this, [this, connection](std::optional<QString> failure) {
        if (failure) {
            m_unlinkError = *failure;
            Q_EMIT changed();
            return;
        }
        m_unlinkError.reset();
        // Only a draft that used this account loses its selection; unlinking another account
        // leaves the chosen one in place.
        if (m_draft.remoteName == connection.remoteName) {
            m_draft.remoteName.clear();
            m_draft.accountLabel.clear();
        }
        // Listeners hear of the change before the offer is made, so they can drop the account from
        // the list before a further question appears.
        Q_EMIT changed();
        BackupScheduler::RemovalReport report;
        // The report already records that the sign-in is gone and travels with the offer, so the
        // later result can include this first step.
        report.connectionNote = QStringLiteral("Sign-in ") + connection.remoteName
                                + QStringLiteral(" removed from this computer.");
        m_foreignRemoval->offer(BackupScheduler::shared().foreignJobs(connection.remoteName), connection.remoteName,
                                report);
    });
}

// Asks what to do with the foreign jobs the controller is offering, and passes the answer back to
// it. Its title and message are read once, so the offer must be set up before this runs.
void BackupEditorDestinationSection::showForeignRemovalOffer()
{
    auto* box = BackupEditorKit::alertBox(m_foreignRemoval->confirmationTitle(), m_foreignRemoval->confirmationMessage(),
                                          m_sheetParent);
    box->setObjectName(QStringLiteral("foreignRemovalConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* leave = box->addButton(QStringLiteral("Leave them"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    QPointer<ForeignJobRemovalController> controller(m_foreignRemoval);
    // finished is emitted however the box is closed, Escape included, so the offer does not stay
    // marked as open and a later one can be announced.
    connect(box, &QMessageBox::finished, this, [controller] {
        if (controller)
            controller->setOffering(false);
    });
    // The buttons are told apart by pointer, which works because both belong to this box. The
    // guarded pointer turns null if the controller is destroyed, and the click then has no effect.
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
