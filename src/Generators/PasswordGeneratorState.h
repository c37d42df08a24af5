#pragma once
#include "Generators/PasswordGenerationOptions.h"

#include <QObject>

// The password page's options and last password; kept for the application's
// life, never saved. Main thread only.
class PasswordGeneratorState : public QObject {
    Q_OBJECT
public:
    explicit PasswordGeneratorState(QObject* parent = nullptr) : QObject(parent) {}

    const PasswordGenerationOptions& options() const { return m_options; }
    void setOptions(const PasswordGenerationOptions& options)
    {
        if (options == m_options)
            return;
        m_options = options;
        Q_EMIT changed();
    }
    QString password() const { return m_password; }
    void generate()
    {
        m_password = m_options.generatePassword();
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    PasswordGenerationOptions m_options;
    QString m_password;
};
