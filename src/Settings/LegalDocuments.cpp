/*
 * Finds and reads the texts of the policy and the legal documents. A request picks its path in
 * sourcePath, reads it through readUtf8, and falls back to a sentence when nothing comes back. The
 * policy is read anew each time, while the other texts stay in a static hash inside text(), so a
 * changed override folder reaches the policy at once but not a text already held.
 */
#include "Settings/LegalDocuments.h"

#include "OS/Files.h"

#include "OS/UserDefaults.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

namespace {

QString fileName(LegalDocuments::Document document)
{
    switch (document) {
    case LegalDocuments::Document::policy:
        return QStringLiteral("Policy.md");
    case LegalDocuments::Document::licence:
        return QStringLiteral("Licence.txt");
    case LegalDocuments::Document::privacy:
        return QStringLiteral("Privacy.txt");
    case LegalDocuments::Document::notices:
        return QStringLiteral("Notices.txt");
    }
    return {};
}

} // namespace

QString LegalDocuments::sourcePath(Document document, const os::UserDefaults& defaults)
{
    const std::optional<QString> folder = defaults.string(QString::fromLatin1(keyTextsFolder));
    // An empty setting counts as unset; otherwise the path would become "/Policy.md", at the root
    // of the file system.
    if (folder && !folder->isEmpty())
        return *folder + u'/' + fileName(document);
    return QStringLiteral(":/legal/") + fileName(document);
}

std::optional<QString> LegalDocuments::readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so this check keeps a cut-off text from
    // passing as whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return os::Files::decodeUtf8(bytes);
}

QString LegalDocuments::loadPolicyText(const os::UserDefaults& defaults)
{
    return readUtf8(sourcePath(Document::policy, defaults)).value_or(QString::fromLatin1(policyMissing));
}

QString LegalDocuments::text(Document document, const os::UserDefaults& defaults)
{
    if (document == Document::policy)
        return loadPolicyText(defaults);
    // Made once per process, as the window shows them.
    static QHash<int, QString> held;
    const auto found = held.constFind(int(document));
    if (found != held.constEnd())
        return *found;
    const std::optional<QString> read = readUtf8(sourcePath(document, defaults));
    const QString result = read.value_or(os::rawValue(document) + QStringLiteral(" text is missing from the app bundle."));
    // A failed read is not held, so the next call tries the file again.
    if (read)
        held.insert(int(document), result);
    return result;
}
