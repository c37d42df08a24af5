/*
 * Shows the tool model's rows as a list of row widgets, followed by the models folder and two
 * buttons that call straight into the model. The model holds the truth: its rowsChanged signal
 * leads to updateRows(), which refreshes the widgets in place or, if the ids or their order
 * differ, hands over to rebuildRows(). m_rows and m_order mirror what the layout holds, so the
 * three must change together.
 */
#include "Settings/UI/ToolsSettingsPane.h"

#include "Settings/UI/ModelsFolderSection.h"
#include "Settings/UI/SettingsForm.h"
#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "Tools/ToolSetupModel.h"
#include "Tools/UI/ToolRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ToolsSettingsPane::ToolsSettingsPane(ToolSetupModel& tools, QWidget* parent) : QWidget(parent), m_tools(tools)
{
    QVBoxLayout* pane = SettingsForm::pane(this);

    QORCard* list = SettingsForm::section(pane, {});
    auto* rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    list->body()->addWidget(rows);
    SettingsForm::caption(list, QStringLiteral("Tools with an Install button install into this app's own folder "
                                               "\u2014 no admin, no package manager; the others say how to get "
                                               "them. Tools already on your computer are used as-is."));

    QORCard* models = SettingsForm::section(pane, QStringLiteral("Models folder"));
    m_models = new ModelsFolderSection(tools);
    models->body()->addWidget(m_models);
    SettingsForm::caption(models, QStringLiteral("Speech models are 0.5\u20131.1 GB each. Keep them wherever you have "
                                                 "room \u2014 an external drive is fine. If it's unplugged the app "
                                                 "says so instead of downloading them again."));

    QORCard* actions = SettingsForm::section(pane, {});
    auto* row = new QHBoxLayout;
    m_updateAll = new QORButton(QORButtonStyle::secondary, QStringLiteral("Update app-managed tools"));
    connect(m_updateAll, &QAbstractButton::clicked, &m_tools, &ToolSetupModel::updateAll);
    m_recheck = new QORButton(QORButtonStyle::tertiary, QStringLiteral("Re-check"));
    connect(m_recheck, &QAbstractButton::clicked, &m_tools, &ToolSetupModel::refresh);
    row->addWidget(m_updateAll);
    row->addStretch(1);
    row->addWidget(m_recheck);
    actions->body()->addLayout(row);
    pane->addStretch(1);

    connect(&m_tools, &ToolSetupModel::rowsChanged, this, &ToolsSettingsPane::updateRows);
    connect(&m_tools, &ToolSetupModel::busyChanged, this, [this](bool busy) { m_updateAll->setEnabled(!busy); });
    // The signal only reports later changes, so the state at construction is read here; otherwise
    // a pane made during an update would start with the button enabled.
    m_updateAll->setEnabled(!m_tools.isBusy());
    rebuildRows();
}

void ToolsSettingsPane::rebuildRows()
{
    // takeAt() gives up the layout item but not its widget, so both are disposed of here.
    // deleteLater() keeps a row alive until its own install callback has returned, should that be
    // what led to this rebuild.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    m_rows.clear();
    m_order.clear();
    for (const ToolSetupModel::Row& row : m_tools.rows()) {
        const QString id = row.tool.id;
        // The callback keeps a copy of the id, because the `row` reference is gone by the time of
        // a click.
        auto* view = new ToolRow(row, [this, id] { m_tools.install(id); });
        view->setVersion(m_tools.versionOf(id));
        view->setChecking(m_tools.isCheckingVersion(id));
        m_rows.insert(id, view);
        m_order << id;
        m_rowsLayout->addWidget(view);
    }
}

void ToolsSettingsPane::updateRows()
{
    QStringList order;
    for (const ToolSetupModel::Row& row : m_tools.rows())
        order << row.tool.id;
    // Order counts too: going from [a, b] to [b, a] rebuilds the list. Past this check each id has
    // a widget in m_rows, so the lookup below finds one.
    if (order != m_order)
        return rebuildRows();
    using Kind = ToolSetupModel::Status::Kind;
    for (const ToolSetupModel::Row& row : m_tools.rows()) {
        ToolRow* view = m_rows.value(row.tool.id);
        view->setRow(row);
        // Any other status clears a version text left over from before.
        const bool found = row.status.kind == Kind::found || row.status.kind == Kind::outdated;
        view->setVersion(found ? m_tools.versionOf(row.tool.id) : QString());
        view->setChecking(m_tools.isCheckingVersion(row.tool.id));
    }
}
