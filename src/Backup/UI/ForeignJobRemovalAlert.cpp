/*
 * Asks a yes-or-no question in a window-modal box whenever the controller begins an offer, and
 * passes the answer back to it. One handler, connected once by attach, opens the box; a second,
 * connected per box, reads the clicked button when it finishes. The controller is held by
 * reference, so it must outlive an open box.
 */
#include "Backup/UI/ForeignJobRemovalAlert.h"

#include "Backup/Runs/ForeignJobRemovalController.h"

#include "SharedUI/QORDialogs.h"
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace ForeignJobRemovalAlert {

void attach(ForeignJobRemovalController& controller, QWidget* host)
{
    QPointer<QWidget> guard(host);
    // The handler keeps its own copy from one offer to the next, hence mutable. It turns null by
    // itself once a closed box is deleted.
    QPointer<QMessageBox> shown;
    QObject::connect(&controller, &ForeignJobRemovalController::isOfferingChanged, host,
                     [&controller, guard, shown]() mutable {
                         if (!guard || !controller.isOffering())
                             return;
                         // A new offer replaces a question still up.
                         if (shown) {
                             // Cut off before close, which would otherwise emit finished and
                             // answer the new offer with the old box's "Leave them".
                             QObject::disconnect(shown, &QMessageBox::finished, nullptr, nullptr);
                             shown->close();
                         }
                         QMessageBox* box = QORDialogs::warningBox(
                             guard->window(), controller.confirmationTitle(), controller.confirmationTitle(),
                             controller.confirmationMessage());
                         box->setObjectName(QStringLiteral("foreignJobRemovalAlert"));
                         box->setAttribute(Qt::WA_DeleteOnClose);
                         box->setWindowModality(Qt::WindowModal);
                         QPushButton* leave = box->addButton(QStringLiteral("Leave them"), QMessageBox::RejectRole);
                         QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
                         QObject::connect(box, &QMessageBox::finished, guard, [&controller, box, leave, remove] {
                             QAbstractButton* clicked = box->clickedButton();
                             // Cleared before the answer is carried out. The change signal runs
                             // the outer handler again, which returns because nothing is on offer.
                             controller.setOffering(false);
                             if (clicked == remove)
                                 controller.remove();
                             else if (clicked == leave || !clicked)
                                 controller.leaveInPlace(); // Escape counts as "Leave them"
                         });
                         shown = box;
                         // Returns at once; the answer comes later through finished.
                         box->open();
                     });
}

} // namespace ForeignJobRemovalAlert
