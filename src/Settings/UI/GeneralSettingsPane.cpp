/*
 * Builds the general settings form and ties it to three sources: AppSettings, AppUpdater and the
 * login item. Clicks go straight to the source concerned, and signals from the settings and
 * updater, plus a timer, run refresh to show the current values. Launch at login stands apart: its
 * state is read when the pane is built and after each toggle, not in refresh. Controls set from
 * code have their signals blocked, so that showing a state does not request it again.
 */
#include "Settings/UI/GeneralSettingsPane.h"

#include "App/AppSettings.h"
#include "App/AppUpdater.h"
#include "OS/LoginItem.h"
#include "Settings/UI/SettingsForm.h"
#include "SharedUI/QORDialogs.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSegmentBar.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

QString GeneralSettingsPane::taskbarCaption(bool showInDock)
{
    return showInDock ? QStringLiteral("The app is an ordinary window in the taskbar: closing the window quits it.")
                      : QStringLiteral("Tray icon only \u2014 closing the window leaves the app running in the tray; "
                                       "quit it from the tray icon or with Ctrl+Q.");
}

GeneralSettingsPane::GeneralSettingsPane(AppSettings& settings, AppUpdater& updater, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_updater(updater)
{
    QVBoxLayout* pane = SettingsForm::pane(this);

    QORCard* look = SettingsForm::section(pane, QStringLiteral("Appearance"));
    QORBinding<QString> appearance;
    appearance.get = [this] { return os::rawValue(m_settings.appearance()); };
    // The bar deals in strings, so the raw value is turned back into an Appearance here; a string
    // that matches no case is dropped and the setting stays.
    appearance.set = [this](const QString& raw) {
        if (const auto value = os::fromRawValue<Appearance>(raw))
            m_settings.setAppearance(*value);
    };
    // The first string of each pair is what the binding receives, so it must equal an Appearance
    // raw value or choosing that segment would change nothing.
    m_appearance = new QORSegmentBar({{QStringLiteral("system"), QStringLiteral("System")},
                                      {QStringLiteral("light"), QStringLiteral("Light")},
                                      {QStringLiteral("dark"), QStringLiteral("Dark")}},
                                     appearance);
    SettingsForm::row(look, QStringLiteral("Appearance"), m_appearance);
    m_showInDock = SettingsForm::toggle(look, QStringLiteral("Show taskbar icon"));
    m_dockCaption = SettingsForm::caption(look, {});
    connect(m_showInDock, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowInDock(on); });

    QORCard* updates = SettingsForm::section(pane, QStringLiteral("Updates"));
    m_automatic = new QCheckBox;
    m_automatic->setAccessibleName(QStringLiteral("Automatic checks"));
    SettingsForm::row(updates, QStringLiteral("Automatic checks"), m_automatic);
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        // The result of the save comes through the callback, and only a failure is reported.
        m_updater.setAutomaticallyChecksForUpdates(on, this, [this](bool written) {
            if (!written)
                QORDialogs::report(this, QStringLiteral("Settings"),
                                   QStringLiteral("Couldn't save the automatic-check setting. Check that your "
                                                  "settings folder can be written."));
        });
        // Sets the box to what the updater reports, which may differ from what was just clicked.
        refresh();
    });
    m_status = new QORLabel({}, QORType::body(), QORTheme::textSecondary());
    SettingsForm::row(updates, QStringLiteral("Status"), m_status);
    auto* check = new QORButton(QORButtonStyle::secondary, QStringLiteral("Check for Updates\u2026"));
    // Goes directly to the updater; the pane learns of the outcome from checkFinished, connected
    // below.
    connect(check, &QAbstractButton::clicked, &m_updater, &AppUpdater::checkForUpdates);
    updates->body()->addWidget(check, 0, Qt::AlignLeft);

    QORCard* startup = SettingsForm::section(pane, QStringLiteral("Startup"));
    m_launchAtLogin = SettingsForm::toggle(startup, QStringLiteral("Launch at login"));
    // Set before the connection is made, so showing the initial state does not try to change the
    // autostart entry.
    m_launchAtLogin->setChecked(os::LoginItem::isEnabled());
    connect(m_launchAtLogin, &QCheckBox::toggled, this, &GeneralSettingsPane::launchAtLoginChanged);
    m_loginError = new QORLabel({}, QORType::textStyle(QORTextStyle::caption), QORTheme::dangerTint());
    m_loginError->setWrapping(true);
    // Stays hidden until a change of the autostart entry fails.
    m_loginError->hide();
    startup->body()->addWidget(m_loginError);
    m_loginProgram = SettingsForm::caption(startup, os::LoginItem::programDescription());
    SettingsForm::caption(startup, QStringLiteral("Also changeable in your desktop's Startup Applications settings."));
    m_reset = new QORButton(QORButtonStyle::secondary, QStringLiteral("Reset to defaults"));
    // The handler does not refresh the pane itself; the controls follow through the settings'
    // signals.
    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_settings.resetToDefaults(); });
    startup->body()->addWidget(m_reset, 0, Qt::AlignLeft);
    pane->addStretch(1);

    connect(&m_settings, &AppSettings::changed, this, &GeneralSettingsPane::refresh);
    connect(&m_settings, &AppSettings::appearanceChanged, this, &GeneralSettingsPane::refresh);
    connect(&m_updater, &AppUpdater::canCheckForUpdatesChanged, this, &GeneralSettingsPane::refresh);
    connect(&m_updater, &AppUpdater::checkFinished, this, &GeneralSettingsPane::refresh);
    // The relative date moves on while the pane is open.
    auto* tick = new QTimer(this);
    // Every 30 seconds, so the status text lags by about that much at most. The timer is a child
    // of the pane and ends with it.
    tick->setInterval(30000);
    connect(tick, &QTimer::timeout, this, &GeneralSettingsPane::refresh);
    tick->start();
    refresh();
}

void GeneralSettingsPane::refresh()
{
    // No value is passed along; the binding's get gives the bar the current setting.
    m_appearance->selectionChanged();
    {
        // Each blocker lives in its own braces, so signals are held back only while that box is
        // set. Without it, setChecked would fire toggled and store the value again.
        const QSignalBlocker block(m_showInDock);
        m_showInDock->setChecked(m_settings.showInDock());
    }
    m_dockCaption->setText(taskbarCaption(m_settings.showInDock()));
    {
        const QSignalBlocker block(m_automatic);
        m_automatic->setChecked(m_updater.automaticallyChecksForUpdates());
    }
    m_status->setText(m_updater.lastCheckedText());
}

void GeneralSettingsPane::launchAtLoginChanged(bool on)
{
    const std::optional<QString> error = os::LoginItem::setLaunchAtLogin(on);
    // A success clears and hides the message left by an earlier failure.
    m_loginError->setText(error.value_or(QString()));
    m_loginError->setVisible(error.has_value());
    // The toggle ends on the entry's real state; that is not a new request.
    const QSignalBlocker block(m_launchAtLogin);
    // If ticking the box fails and no entry exists, isEnabled gives false and the box returns to
    // unticked, with the error shown below it.
    m_launchAtLogin->setChecked(os::LoginItem::isEnabled());
}
