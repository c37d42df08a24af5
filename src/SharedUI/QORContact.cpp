/*
 * Hands the website address and a mailto link, both built from UTF-8 build constants, to the
 * desktop's own URL handlers.
 */
#include "SharedUI/QORContact.h"

#include "BuildConfig.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace QORContact {

void openWebsite()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(build::makerUrl)));
}

void emailSupport()
{
    const QUrl mail(QStringLiteral("mailto:") + QString::fromUtf8(build::supportEmail));
    if (mail.isValid())
        QDesktopServices::openUrl(mail);
}

} // namespace QORContact
