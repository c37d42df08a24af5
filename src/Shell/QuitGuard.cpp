/*
 * Holds up quitting while work is still running. shouldTerminate builds one alert per kind of
 * running work, conversions first and then the drive check, and quitAnyway shows it, reads the
 * answer and destroys it. One refusal ends the questions and keeps the application open.
 */
#include "Shell/QuitGuard.h"

#include "Media/ConversionCounter.h"
#include "SharedUI/QORDialogs.h"
#include "System/DriveCheckRunner.h"

#include <QMessageBox>
#include <QPushButton>

QMessageBox* QuitGuard::makeAlert(QWidget* parent)
{
    QMessageBox* alert = QORDialogs::warningBox(
        parent, QStringLiteral("Corvane"), QStringLiteral("A conversion is still running"),
        QStringLiteral("Quitting now stops it. Files already converted are kept; the one in "
                       "progress is discarded. Your originals are not touched."));
    QPushButton* keep = alert->addButton(QStringLiteral("Keep Converting"), QMessageBox::RejectRole);
    alert->addButton(QStringLiteral("Quit Anyway"), QMessageBox::AcceptRole);
    alert->setDefaultButton(keep);
    // Escape answers as the default button does, so dismissing the box does not quit.
    alert->setEscapeButton(keep);
    return alert;
}

QMessageBox* QuitGuard::makeDriveCheckAlert(QWidget* parent, const QString& volumeName)
{
    QMessageBox* alert = QORDialogs::warningBox(
        parent, QStringLiteral("Corvane"), QStringLiteral("A drive check is still running"),
        QStringLiteral("If you quit now, the check of \u201C%1\u201D goes on without Corvane and its result is not "
                       "shown. A drive it unmounted is mounted again as soon as the check ends.")
            .arg(volumeName));
    QPushButton* keep = alert->addButton(QStringLiteral("Keep Checking"), QMessageBox::RejectRole);
    alert->addButton(QStringLiteral("Quit Anyway"), QMessageBox::AcceptRole);
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    return alert;
}

namespace {

bool quitAnyway(QWidget* parent, QMessageBox* alert)
{
    if (parent) {
        parent->window()->raise();
        parent->window()->activateWindow();
    }
    alert->exec();
    // Going by the role instead of a particular button lets both alerts share this function. No
    // clicked button counts as a refusal. The answer has to be read before the delete, since the
    // button belongs to the box.
    const bool quit = alert->clickedButton() && alert->buttonRole(alert->clickedButton()) == QMessageBox::AcceptRole;
    delete alert;
    return quit;
}

} // namespace

bool QuitGuard::shouldTerminate(QWidget* parent)
{
    if (runningConversionCount >= 1 && !quitAnyway(parent, makeAlert(parent)))
        return false;
    const DriveCheckRunner& checks = DriveCheckRunner::shared();
    // Read only after the first alert has closed: a check that ended while that alert was up is
    // not asked about.
    if (checks.isRunning() && !quitAnyway(parent, makeDriveCheckAlert(parent, checks.checkingVolume())))
        return false;
    return true;
}
