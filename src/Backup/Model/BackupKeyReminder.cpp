/*
 * Keeps the list of password names in the user defaults, with no copy in the object: each change
 * reads the list, edits it and writes the whole list back. Names are trimmed before they are added
 * or removed, so both sides work on the same text. The plain calls return the result of the write,
 * while the "Soon" calls hand it to a callback.
 */
#include "Backup/Model/BackupKeyReminder.h"

#include "Backup/Model/BackupJob.h"
#include "OS/UserDefaults.h"

#include <QCoreApplication>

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
    // A name that trims to nothing or is already listed returns true without a write, so adding
    // never stores a duplicate.
    if (trimmed.isEmpty() || list.contains(trimmed))
        return true;
    list.append(trimmed);
    return m_defaults.set(key, list);
}

void BackupKeyReminder::rememberSoon(const QString& name, QObject* context, std::function<void(bool written)> told)
{
    const QString trimmed = BackupText::trimBlanks(name);
    QStringList list = names();
    // The callback is queued, not called here, so it runs after this method has returned. The
    // application object stands in for a missing context.
    if (trimmed.isEmpty() || list.contains(trimmed)) {
        // Nothing to write: told as landed, the same way round.
        if (QObject* target = context ? context : QCoreApplication::instance(); told && target)
            QMetaObject::invokeMethod(target, [told] { told(true); }, Qt::QueuedConnection);
        return;
    }
    list.append(trimmed);
    m_defaults.setSoon(key, list, context, std::move(told));
}

QString BackupKeyReminder::notRememberedSentence(const QString& name)
{
    return QStringLiteral("Couldn't add \u201C") + BackupText::trimBlanks(name)
           + QStringLiteral("\u201D to the passwords waiting for a saved copy: the settings file is busy or can't be "
                            "written. Keep a copy of that password now; Corvane may not remind you later.");
}

QString BackupKeyReminder::notConfirmedSentence(const QString& name)
{
    return QStringLiteral("Corvane couldn't record that you saved \u201C") + BackupText::trimBlanks(name)
           + QStringLiteral("\u201D, so it will ask again next time.");
}

bool BackupKeyReminder::isAwaitingConfirmation(const BackupJob& job) const
{
    // A job without encryption has nothing to confirm, and testing that first keeps an unset value
    // from being dereferenced.
    return job.encryption && names().contains(job.encryption->normalizedKeyName());
}

bool BackupKeyReminder::confirmSaved(const QString& name)
{
    QStringList list = names();
    // A name that isn't listed leaves the list as it was; it is still written, and that write's
    // result is returned.
    list.removeAll(BackupText::trimBlanks(name));
    return m_defaults.set(key, list);
}

void BackupKeyReminder::confirmSavedSoon(const QString& name, QObject* context, std::function<void(bool written)> told)
{
    QStringList list = names();
    list.removeAll(BackupText::trimBlanks(name));
    m_defaults.setSoon(key, list, context, std::move(told));
}
