#pragma once
#include "Backup/Model/BackupConnection.h"
#include "Backup/Model/BackupJob.h"
#include "Backup/Runs/RcloneService.h"
#include "Backup/UI/BackupEncryptionDraft.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class BackupCredentialForm;
class BackupProviderPicker;
class ForeignJobRemovalController;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
struct BackupProvider;

// Where the job editor's backup goes: the service, the account on it (with
// sign-in, credentials and unlinking), and the folder there. It edits the
// editor's draft in place; the editor places its card, refreshes it with
// the rest and hands in the save error shown under it.
class BackupEditorDestinationSection : public QObject {
    Q_OBJECT
public:
    // Labels of other scheduled jobs on this computer that use a remote.
    using ForeignJobLabels = std::function<QStringList(const QString& remoteName)>;

    // `encryption` is the editor's encryption draft, read for the folder's
    // full place; `sheetParent` is the editor, which alerts open over.
    BackupEditorDestinationSection(BackupJob& draft, const BackupEncryptionDraft& encryption,
                                   ForeignJobLabels foreignJobLabels, QWidget* sheetParent);

    QWidget* buildCard();

    // The account rows, the connect controls and the folder.
    void refresh();
    // The folder's caption and full place.
    void refreshDestination();
    // The sentences under the card: the save error, the latest removal, a failed unlink.
    void refreshErrors(const std::optional<QString>& saveError);

    void setProviderSelection(const std::optional<QString>& providerID);
    void selectAccount(const BackupConnection& connection);
    void addAnotherAccount();
    void signInWithBrowser();
    void connectWithCredentials(const QMap<QString, QString>& values);
    void handleConnectionChange(const RcloneService::ConnectionState& state);
    void requestUnlink(const BackupConnection& connection);
    // The unlink confirmation's "Unlink".
    void unlinkAccount(const BackupConnection& connection);
    // Ends a browser sign-in this editor started and has not seen end.
    void endSignIn();

    bool isConnecting() const { return m_isConnecting; }
    QString connectError() const;
    const std::optional<QString>& unlinkError() const { return m_unlinkError; }
    ForeignJobRemovalController* foreignRemoval() const { return m_foreignRemoval; }
    QLineEdit* folderField() const { return m_folderField; }

    static QString unlinkTitle(const BackupConnection& connection, const QString& providerName);
    static inline const QStringList bareAccountProviderIDs = {QStringLiteral("onedrive"), QStringLiteral("dropbox"),
                                                              QStringLiteral("pcloud"), QStringLiteral("box")};

Q_SIGNALS:
    // The draft changed: the whole sheet is refreshed.
    void changed();
    void remoteFolderEdited(const QString& folder);
    // The latest removal of other scheduled jobs changed.
    void removalReportChanged();

private:
    void rebuildConnectArea(const BackupProvider* provider);
    void pickOnlyAccount(const std::vector<BackupConnection>& connections);
    void refreshAccountEmails(const std::vector<BackupConnection>& connections, const BackupProvider& provider);
    void lookUpEmail(std::vector<BackupConnection> pending, QString providerID, int generation);
    void refreshConnecting();
    void showForeignRemovalOffer();

    BackupJob& m_draft;
    const BackupEncryptionDraft& m_encryption;
    ForeignJobLabels m_foreignJobLabels;
    QWidget* m_sheetParent;
    QString m_accountLabel;
    bool m_isConnecting = false;
    bool m_isAddingAccount = false;
    // A browser sign-in this editor started and has not seen end.
    bool m_signingInWithBrowser = false;
    std::optional<QString> m_unlinkError;
    QString m_connectAreaProvider;
    QStringList m_emailRemotes;
    int m_emailGeneration = 0;
    ForeignJobRemovalController* m_foreignRemoval = nullptr;

    BackupProviderPicker* m_providerPicker = nullptr;
    QWidget* m_providerDetails = nullptr;
    QVBoxLayout* m_accountRows = nullptr;
    QPushButton* m_addAnother = nullptr;
    QWidget* m_connectDivider = nullptr;
    QWidget* m_connectArea = nullptr;
    QVBoxLayout* m_connectSlot = nullptr;
    QLineEdit* m_accountLabelField = nullptr;
    QPushButton* m_signInButton = nullptr;
    QPushButton* m_cancelSignInButton = nullptr;
    QLabel* m_connectError = nullptr;
    BackupCredentialForm* m_credentialForm = nullptr;
    QLabel* m_folderCaption = nullptr;
    QLineEdit* m_folderField = nullptr;
    QLabel* m_fullPlace = nullptr;
    QVBoxLayout* m_whereErrorSlot = nullptr;
};
