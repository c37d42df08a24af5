#include "Backup/Model/BackupKeyReminder.h"

#include "Backup/Model/BackupJob.h"
#include "OS/UserDefaults.h"

BackupKeyReminder::BackupKeyReminder(os::UserDefaults& defaults)
    : m_defaults(defaults)
{
}

BackupKeyReminder::BackupKeyReminder()
    : m_defaults(os::UserDefaults::standard())
{
}

QStringList BackupKeyReminder::names() const
{
    return m_defaults.stringArray(key).value_or(QStringList());
}

bool BackupKeyReminder::remember(const QString& name)
{
    const QString trimmed = BackupText::trimBlanks(name);
    QStringList list = names();
    if (trimmed.isEmpty() || list.contains(trimmed))
        return true;
    list.append(trimmed);
    return m_defaults.set(key, list);
}

bool BackupKeyReminder::isAwaitingConfirmation(const BackupJob& job) const
{
    return job.encryption && names().contains(job.encryption->normalizedKeyName());
}

bool BackupKeyReminder::confirmSaved(const QString& name)
{
    QStringList list = names();
    list.removeAll(BackupText::trimBlanks(name));
    return m_defaults.set(key, list);
}

void BackupKeyReminder::confirmSavedSoon(const QString& name, QObject* context, std::function<void(bool written)> told)
{
    QStringList list = names();
    list.removeAll(BackupText::trimBlanks(name));
    m_defaults.setSoon(key, list, context, std::move(told));
}
