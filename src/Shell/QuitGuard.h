#pragma once
class QMessageBox;
class QString;
class QWidget;

// Asked before the application ends: ends at once unless a media conversion
// or a drive check is running, and then asks for each, "Keep Converting"
// or "Keep Checking" against "Quit Anyway".
class QuitGuard {
public:
    // True when the application may end now.
    static bool shouldTerminate(QWidget* parent);
    // The alert shown while a conversion runs (Keep Converting is the default).
    static QMessageBox* makeAlert(QWidget* parent);
    // The alert shown while the drive holding `volumeName` is checked (Keep
    // Checking is the default).
    static QMessageBox* makeDriveCheckAlert(QWidget* parent, const QString& volumeName);
};
