#pragma once
#include "OS/RawEnum.h"

#include <QList>
#include <QString>

// The digests the hash generator shows, in display order.
enum class HashAlgorithm { md5, sha1, sha256, sha512 };

template <>
struct os::RawEnum<HashAlgorithm> {
    static constexpr std::pair<HashAlgorithm, std::string_view> table[] = {{HashAlgorithm::md5, "md5"},
                                                                           {HashAlgorithm::sha1, "sha1"},
                                                                           {HashAlgorithm::sha256, "sha256"},
                                                                           {HashAlgorithm::sha512, "sha512"}};
};

namespace HashAlgorithms {
QList<HashAlgorithm> all();
QString shownName(HashAlgorithm algorithm); // "MD5", "SHA-1", …
// MD5 and SHA-1 are fine for checksums, not for security.
bool showsWarning(HashAlgorithm algorithm);
// Lower-case hexadecimal digest of the text's UTF-8 bytes.
QString digest(HashAlgorithm algorithm, const QString& text);
} // namespace HashAlgorithms
