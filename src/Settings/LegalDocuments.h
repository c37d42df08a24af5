#pragma once
#include "OS/RawEnum.h"

#include <QString>

#include <optional>

namespace os {
class UserDefaults;
}

// The policy and the three legal documents. Their texts ship as resources
// under :/legal/; the setting "legal.textsFolder" names a folder whose files
// (Policy.md, Licence.txt, Privacy.txt, Notices.txt) are read instead, so a
// build can carry updated wording without a rebuild, and tests can take a text
// away.
namespace LegalDocuments {

enum class Document { policy, licence, privacy, notices };

inline constexpr const char* keyTextsFolder = "legal.textsFolder";
inline constexpr const char* policyMissing = "Policy text is missing from the app bundle.";

// The file that holds a document's text: in the override folder when the
// setting names one, else the bundled resource.
QString sourcePath(Document document, const os::UserDefaults& defaults);
// The policy as it is now (read again on every call), or the missing-text sentence.
QString loadPolicyText(const os::UserDefaults& defaults);
// A held document's text: read on first use and kept for the life of the
// process; a sentence saying it is missing when it cannot be read.
QString text(Document document, const os::UserDefaults& defaults);
// Reads a UTF-8 text file; nothing when it is missing, unreadable or not UTF-8.
std::optional<QString> readUtf8(const QString& path);

} // namespace LegalDocuments

template <>
struct os::RawEnum<LegalDocuments::Document> {
    static constexpr std::pair<LegalDocuments::Document, std::string_view> table[] = {
        {LegalDocuments::Document::policy, "Policy"},
        {LegalDocuments::Document::licence, "Licence"},
        {LegalDocuments::Document::privacy, "Privacy"},
        {LegalDocuments::Document::notices, "Notices"}};
};
