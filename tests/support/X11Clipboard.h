#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QProcess;

// Copies made by other programs on the real X server the test command starts
// (named in CORVANE_TEST_DISPLAY). A test's main() calls `useTestDisplay()`
// first and `ownerMain()` next; each case skips with `skipReason()`.
namespace X11Clipboard {

// Points Qt at the test display, or offscreen when there is none (the cases skip).
void useTestDisplay();
// In the helper mode the copier starts, owns the clipboard with a text marked
// secret (as a password manager does) until stopped, and returns the exit
// status; otherwise returns -1.
int ownerMain(int argc, char** argv);
// Why the cases cannot run here; empty when they can.
QString skipReason();

// The other programs holding copies; each serves its copy until destroyed.
class Copier {
public:
    Copier() = default;
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;
    ~Copier();

    // `printf text | xclip -selection clipboard`.
    bool copyWithXclip(const QByteArray& text);
    // Another copy of this test program owning the clipboard as a secret.
    bool copyAsSecret(const QString& text);

private:
    QList<QProcess*> m_children;
};

// A program that takes the clipboard offering text (UTF8_STRING) and then
// misbehaves as told. It has an X connection of its own, served on a thread
// of this process, so to this process's clipboard it is another program.
// Gives the clipboard up when destroyed.
class MisbehavingOwner {
public:
    enum class Behaviour {
        silent,          // answers no request, not even for its types
        textNeverSent,   // lists its types; never answers for the text
        textRefused,     // lists its types; refuses the text
        piecesStop,      // starts sending the text in pieces and sends none
        piecesTrickle,   // sends the text one byte at a time
        piecesGrow,      // announces a small text in pieces, then sends 2 MB
    };
    explicit MisbehavingOwner(Behaviour behaviour);
    MisbehavingOwner(const MisbehavingOwner&) = delete;
    MisbehavingOwner& operator=(const MisbehavingOwner&) = delete;
    ~MisbehavingOwner();

    // Whether it holds the clipboard.
    bool owns() const { return m_owns; }

private:
    struct Serving;
    std::unique_ptr<Serving> m_serving;
    bool m_owns = false;
};

} // namespace X11Clipboard

#define X11_CLIPBOARD_SKIP_UNLESS_AVAILABLE()                                                                 \
    do {                                                                                                      \
        const QString reason = X11Clipboard::skipReason();                                                    \
        if (!reason.isEmpty())                                                                                \
            QSKIP(qPrintable(reason));                                                                        \
    } while (false)
