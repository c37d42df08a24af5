#pragma once

// The maker's two ways to be reached, behind the website and support
// buttons of the About, Help and Legal windows.
namespace QORContact {
// Opens the maker's website in the browser.
void openWebsite();
// Starts a message to the support address in the mail program.
void emailSupport();
} // namespace QORContact
