/*
 * Builds one checkbox per entry of a table that pairs a title with a getter and a setter on
 * AppSettings. A click writes through the setter; the settings' changed signal comes back into
 * refresh(), which sets the boxes from the getters. The settings are thus the one source of truth,
 * and the boxes only mirror them.
 */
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
// Plain functions rather than member function pointers: GCC 12's
// AddressSanitizer misreads a call through one inside the toggle's handler.
struct Reading {
    const char* title;
    bool (*get)(const AppSettings&);
    void (*set)(AppSettings&, bool);
};
// The order here is the order on screen, and refresh() pairs entry i with m_toggles[i]. A new
// reading needs just a new row, as long as the constructor still adds one box per row in sequence.
const Reading readings[] = {
    {"CPU", [](const AppSettings& s) { return s.menuBarShowsCPU(); },
     [](AppSettings& s, bool on) { s.setMenuBarShowsCPU(on); }},
    {"Memory", [](const AppSettings& s) { return s.menuBarShowsRAM(); },
     [](AppSettings& s, bool on) { s.setMenuBarShowsRAM(on); }},
    {"Disk free", [](const AppSettings& s) { return s.menuBarShowsDisk(); },
     [](AppSettings& s, bool on) { s.setMenuBarShowsDisk(on); }},
    {"Network speed", [](const AppSettings& s) { return s.menuBarShowsNetwork(); },
     [](AppSettings& s, bool on) { s.setMenuBarShowsNetwork(on); }},
};
} // namespace

MenuBarSettingsPane::MenuBarSettingsPane(AppSettings& settings, QWidget* parent) : QWidget(parent), m_settings(settings)
{
    QVBoxLayout* pane = SettingsForm::pane(this);
    QORCard* section = SettingsForm::section(pane, QStringLiteral("Readings"));
    for (const Reading& reading : readings) {
        QCheckBox* box = SettingsForm::toggle(section, QString::fromUtf8(reading.title));
        const auto set = reading.set;
        // A setting that could not be stored is told by the app; it holds
        // until Corvane quits, as the box shows.
        connect(box, &QCheckBox::toggled, this, [this, set](bool on) { set(m_settings, on); });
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
    // Gives the boxes their first state; until here they are unchecked whatever the settings say.
    refresh();
}

void MenuBarSettingsPane::refresh()
{
    for (int i = 0; i < m_toggles.size(); ++i) {
        // Without the blocker, setChecked() would emit toggled, and the handler would write the
        // value just read back into the settings.
        const QSignalBlocker block(m_toggles[i]);
        m_toggles[i]->setChecked(readings[i].get(m_settings));
    }
}
