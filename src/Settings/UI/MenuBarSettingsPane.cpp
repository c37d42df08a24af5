#include "Settings/UI/MenuBarSettingsPane.h"

#include "App/AppSettings.h"
#include "Settings/UI/SettingsForm.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"

#include <QCheckBox>
#include <QSystemTrayIcon>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
struct Reading {
    const char* title;
    bool (AppSettings::*get)() const;
    bool (AppSettings::*set)(bool);
};
const Reading readings[] = {
    {"CPU", &AppSettings::menuBarShowsCPU, &AppSettings::setMenuBarShowsCPU},
    {"Memory", &AppSettings::menuBarShowsRAM, &AppSettings::setMenuBarShowsRAM},
    {"Disk free", &AppSettings::menuBarShowsDisk, &AppSettings::setMenuBarShowsDisk},
    {"Network speed", &AppSettings::menuBarShowsNetwork, &AppSettings::setMenuBarShowsNetwork},
};
} // namespace

MenuBarSettingsPane::MenuBarSettingsPane(AppSettings& settings, QWidget* parent) : QWidget(parent), m_settings(settings)
{
    QVBoxLayout* pane = SettingsForm::pane(this);
    QORCard* section = SettingsForm::section(pane, QStringLiteral("Readings"));
    for (const Reading& reading : readings) {
        QCheckBox* box = SettingsForm::toggle(section, QString::fromUtf8(reading.title));
        // The reading by its place in the table, not a copy of its member
        // function pointer: GCC 12's AddressSanitizer misreads such a copy
        // held in a lambda, and stops the program at the first toggle.
        const Reading* const entry = &reading;
        connect(box, &QCheckBox::toggled, this, [this, entry](bool on) {
            // A setting that could not be stored is told by the app; the box shows what is stored.
            if (!(m_settings.*(entry->set))(on))
                refresh();
        });
        m_toggles.append(box);
    }
    SettingsForm::caption(section, QStringLiteral("Readings are colour-graded: green is healthy, orange is elevated, "
                                                  "red needs attention. Turn everything off to show just the "
                                                  "tray icon."));
    m_noTray = SettingsForm::caption(section, QStringLiteral("Your desktop shows no tray right now, so these readings "
                                                             "appear only in the status bar."));
    m_noTray->setVisible(!QSystemTrayIcon::isSystemTrayAvailable());
    pane->addStretch(1);
    connect(&m_settings, &AppSettings::changed, this, &MenuBarSettingsPane::refresh);
    refresh();
}

void MenuBarSettingsPane::refresh()
{
    for (int i = 0; i < m_toggles.size(); ++i) {
        const QSignalBlocker block(m_toggles[i]);
        m_toggles[i]->setChecked((m_settings.*readings[i].get)());
    }
}
