#pragma once
#include "Backup/Model/BackupJob.h"
#include "Backup/UI/BackupEditorCard.h"
#include "Backup/UI/BackupEncryptionDraft.h"

#include <QFutureWatcher>
#include <QTimer>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

// The "Privacy" card: for a new job the switch, the password name and the
// encrypted folder; for a saved job what it was stored with, locked.
class BackupEncryptionSection : public BackupEditorCard {
    Q_OBJECT
public:
    explicit BackupEncryptionSection(QWidget* parent = nullptr);

    const BackupEncryptionDraft& draft() const { return m_draft; }
    void setDraft(const BackupEncryptionDraft& draft);
    void setProviderID(const QString& providerID);
    void setRemoteName(const QString& remoteName);
    void setExistingJobs(const std::vector<BackupJob>& jobs);

    static std::vector<BackupEncryption> reusablePasswords(const std::vector<BackupJob>& jobs,
                                                           const QString& remoteName);

    // For tests and the editor's screenshots.
    QCheckBox* toggle() const { return m_toggle; }
    QLineEdit* keyField() const { return m_keyField; }
    QLineEdit* folderField() const { return m_folderField; }
    QToolButton* reuseButton() const { return m_reuse; }
    QString keyCaption() const;
    QString problemText() const;
    QString lockedText() const;

Q_SIGNALS:
    void draftChanged(const BackupEncryptionDraft& draft);

private:
    void refresh();
    void changed();
    void askKeyring();

    BackupEncryptionDraft m_draft;
    QString m_providerID;
    QString m_remoteName;
    std::vector<BackupJob> m_jobs;

    QWidget* m_lockedBox;
    QLabel* m_lockSymbol;
    QLabel* m_lockLabel;
    QWidget* m_editBox;
    QCheckBox* m_toggle;
    QWidget* m_details;
    QLineEdit* m_keyField;
    QLabel* m_keyCaption;
    QToolButton* m_reuse;
    QLineEdit* m_folderField;
    QLabel* m_problem;

    // The keyring is asked off the GUI thread, a moment after typing stops.
    QTimer m_keyringDelay;
    QFutureWatcher<bool>* m_keyringWatcher = nullptr;
    QString m_askedName;
    QString m_answeredName;
    bool m_answerExists = false;
};
