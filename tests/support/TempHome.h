#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

// Gives a test its own HOME and XDG folders for as long as it lives, and
// puts the previous values back afterwards. Nothing touches the real ones.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    // A path inside the temporary HOME.
    QString file(const QString& relative) const { return home() + QLatin1Char('/') + relative; }
    // Writes a file (creating folders); returns its path.
    QString write(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
    QHash<QByteArray, QByteArray> m_saved;
    QList<QByteArray> m_unset;
};
