/*
 * Puts four settings panes into a tab widget over a backdrop. The constructor passes each pane the
 * model objects it takes, and showPane() later turns a short text key into one of the stored pane
 * pointers. Selecting by pointer rather than by index means the tabs can be reordered without
 * touching that lookup.
 */
#include "Settings/UI/SettingsView.h"

#include "Settings/UI/DownloadsSettingsPane.h"
#include "Settings/UI/GeneralSettingsPane.h"
#include "Settings/UI/MenuBarSettingsPane.h"
#include "Settings/UI/ToolsSettingsPane.h"
#include "SharedUI/QORBackdrop.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"

#include <QTabWidget>
#include <QVBoxLayout>

SettingsView::SettingsView(AppSettings& settings, AppUpdater& updater, ToolSetupModel& tools, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new QORBackdrop;
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 6, 0, 0);
    m_tabs = new QTabWidget;
    m_tabs->setDocumentMode(true);
    column->addWidget(m_tabs);

    // The panes are made without a parent; addTab() hands them to the tab widget, which owns them
    // from then on.
    m_general = new GeneralSettingsPane(settings, updater);
    m_downloads = new DownloadsSettingsPane(settings);
    m_menuBar = new MenuBarSettingsPane(settings);
    m_tools = new ToolsSettingsPane(tools);
    const QColor tint = QORTheme::textSecondary().color();
    m_tabs->addTab(m_general, QORSymbol::icon(QStringLiteral("gearshape"), tint), QStringLiteral("General"));
    m_tabs->addTab(m_downloads, QORSymbol::icon(QStringLiteral("arrow.down.circle"), tint), QStringLiteral("Downloads"));
    m_tabs->addTab(m_menuBar, QORSymbol::icon(QStringLiteral("menubar.rectangle"), tint), QStringLiteral("Tray Icon"));
    m_tabs->addTab(m_tools, QORSymbol::icon(QStringLiteral("wrench.and.screwdriver"), tint), QStringLiteral("Tools"));
    setFixedWidth(540);
    setMinimumHeight(560);
}

void SettingsView::showPane(const QString& pane)
{
    // The casts give all branches one common pointer type. An empty or unknown key ends at the
    // General pane, and the comparison is case-sensitive: "tools" picks m_tools, "Tools" picks
    // m_general.
    QWidget* page = pane == QLatin1String("downloads") ? static_cast<QWidget*>(m_downloads)
                    : pane == QLatin1String("tray")    ? static_cast<QWidget*>(m_menuBar)
                    : pane == QLatin1String("tools")   ? static_cast<QWidget*>(m_tools)
                                                       : static_cast<QWidget*>(m_general);
    m_tabs->setCurrentWidget(page);
}
