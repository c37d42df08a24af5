#pragma once
class QMessageBox;
class QWidget;

// Asked before the application ends: ends at once unless a media conversion
// is running, and then asks "Keep Converting" or "Quit Anyway".
class QuitGuard {
public:
    // True when the application may end now.
    static bool shouldTerminate(QWidget* parent);
    // The alert shown while a conversion runs (Keep Converting is the default).
    static QMessageBox* makeAlert(QWidget* parent);
};
