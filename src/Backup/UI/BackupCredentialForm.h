#pragma once
#include "Backup/Model/BackupProvider.h"
#include "Backup/Model/CredentialField.h"

#include <QMap>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

// The fields an access-key or server provider needs, checked before the
// owner is asked to connect. Values typed for one provider never carry over
// to another: choosing a provider empties the form and fills its defaults.
class BackupCredentialForm : public QWidget {
    Q_OBJECT
public:
    explicit BackupCredentialForm(QWidget* parent = nullptr);

    const BackupProvider& provider() const { return m_provider; }
    void setProvider(const BackupProvider& provider);

    bool isConnecting() const { return m_connecting; }
    void setConnecting(bool connecting);

    const QMap<QString, QString>& values() const { return m_values; }
    void setValue(const QString& rcloneKey, const QString& value);

    bool isMissingRequired() const;
    // What Connect hands over: normalised values, empty ones left out.
    QMap<QString, QString> trimmedValues() const;
    void applyDefaults();

    QAbstractButton* connectButton() const { return m_connect; }
    QLineEdit* input(const QString& rcloneKey) const { return m_inputs.value(rcloneKey); }

Q_SIGNALS:
    void connectRequested(const QMap<QString, QString>& values);

private:
    void rebuild();
    void updateButton();

    BackupProvider m_provider;
    std::vector<CredentialField> m_fields;
    QMap<QString, QString> m_values;
    bool m_connecting = false;
    QVBoxLayout* m_fieldsLayout = nullptr;
    QMap<QString, QLineEdit*> m_inputs;
    QAbstractButton* m_connect = nullptr;
};
