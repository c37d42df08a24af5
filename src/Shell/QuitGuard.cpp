#include "Shell/QuitGuard.h"

#include "Media/ConversionCounter.h"
#include "SharedUI/QORDialogs.h"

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
    alert->setEscapeButton(keep);
    return alert;
}

bool QuitGuard::shouldTerminate(QWidget* parent)
{
    if (runningConversionCount < 1)
        return true;
    QMessageBox* alert = makeAlert(parent);
    if (parent) {
        parent->window()->raise();
        parent->window()->activateWindow();
    }
    alert->exec();
    const bool quit = alert->clickedButton() && alert->buttonRole(alert->clickedButton()) == QMessageBox::AcceptRole;
    delete alert;
    return quit;
}
