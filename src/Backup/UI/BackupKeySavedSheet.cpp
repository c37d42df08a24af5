/*
 * Builds a window-modal dialog that tells the user how to copy a generated password out of the
 * keyring, and holds them there until they confirm. Escape and close requests are swallowed, so
 * the button is the one control that moves things on. Its click runs the callback given to the
 * constructor and does nothing else: taking the sheet down is left to that callback.
 */
#include "Backup/UI/BackupKeySavedSheet.h"

#include "Backup/Sources/UI/BackupSourcesWidgets.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using BackupSourcesWidgets::text;

BackupKeySavedSheet::BackupKeySavedSheet(const QString& keyName, std::function<void()> onConfirm, QWidget* parent)
    : QDialog(parent), m_keyName(keyName), m_onConfirm(std::move(onConfirm))
{
    setWindowTitle(QStringLiteral("Save this backup password"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    // Takes the close button off the title bar; closeEvent() still has to refuse close requests
    // that arrive another way, such as from the window manager.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(BackupSourcesWidgets::symbol(QStringLiteral("key.fill"), QORTheme::textPrimary().color(), 20, this));
    title->addWidget(text(QStringLiteral("Save this backup password"),
                          QORTheme::font(QORFontDesign::rounded, 20, QFont::DemiBold), QORTheme::textPrimary().color(),
                          false, this));
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(text(QStringLiteral("Save this backup password in your password manager. Without it the backup "
                                          "can never be opened."),
                           QORType::system(13, QFont::DemiBold), QORTheme::textPrimary().color(), true, this));
    column->addWidget(text(QStringLiteral("The password was made for you and is kept in this computer's keyring. It is "
                                          "the only copy."),
                           QORType::callout(), QORTheme::textSecondary().color(), true, this));
    // The class name is needed in this call because the local label is also named steps and hides
    // the static method within its own initializer.
    QLabel* steps = text(BackupKeySavedSheet::steps(keyName).join(QLatin1Char('\n')), QORType::callout(),
                         QORTheme::textPrimary().color(), true, this);
    // Lets the user select the key name with the mouse and paste it into the search of step 2.
    steps->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(steps);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_confirm = new QORButton(QORButtonStyle::primary, QStringLiteral("I've saved it"), this);
    // As the default button it also answers Return, so confirming works without the mouse.
    m_confirm->setDefault(true);
    m_confirm->setAutoDefault(true);
    m_confirm->setAccessibleDescription(QStringLiteral("Confirms the password is saved and saves the backup."));
    // An empty callback is allowed; the click then has no effect and the sheet stays open.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (m_onConfirm)
            m_onConfirm();
    });
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
}

QStringList BackupKeySavedSheet::steps(const QString& keyName)
{
    return {QStringLiteral("1.  Open Passwords and Keys."),
            QStringLiteral("2.  Search for \u201C") + keyName + QStringLiteral("\u201D."),
            QStringLiteral("3.  Double-click it, tick \u201CShow password\u201D, and enter your computer password when "
                           "asked."),
            QStringLiteral("4.  Copy it into your password manager.")};
}

void BackupKeySavedSheet::reject()
{
    // Escape does not close it: the password must not be forgotten by accident.
}

void BackupKeySavedSheet::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the window open, so calling close() from code fails as well;
    // hide or delete the sheet instead.
    event->ignore();
}
