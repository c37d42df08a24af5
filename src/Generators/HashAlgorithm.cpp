/*
 * Gives each algorithm its label, its warning flag and its hex digest. The list and the switches
 * are kept by hand, so a new enumerator has to be added to each of them.
 */
#include "Generators/HashAlgorithm.h"

#include <QCryptographicHash>

QList<HashAlgorithm> HashAlgorithms::all()
{
    return {HashAlgorithm::md5, HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512};
}

QString HashAlgorithms::shownName(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::md5: return QStringLiteral("MD5");
    case HashAlgorithm::sha1: return QStringLiteral("SHA-1");
    case HashAlgorithm::sha256: return QStringLiteral("SHA-256");
    case HashAlgorithm::sha512: return QStringLiteral("SHA-512");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

bool HashAlgorithms::showsWarning(HashAlgorithm algorithm)
{
    return algorithm == HashAlgorithm::md5 || algorithm == HashAlgorithm::sha1;
}

QString HashAlgorithms::digest(HashAlgorithm algorithm, const QString& text)
{
    QCryptographicHash::Algorithm kind = QCryptographicHash::Md5;
    switch (algorithm) {
    case HashAlgorithm::md5: kind = QCryptographicHash::Md5; break;
    case HashAlgorithm::sha1: kind = QCryptographicHash::Sha1; break;
    case HashAlgorithm::sha256: kind = QCryptographicHash::Sha256; break;
    case HashAlgorithm::sha512: kind = QCryptographicHash::Sha512; break;
    }
    // Hex digits are plain ASCII, so Latin-1 loses nothing. Empty text still gives a full-length
    // digest, 64 characters for SHA-256.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), kind).toHex());
}
