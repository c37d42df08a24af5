#pragma once
#include <QHash>
#include <QWidget>

class ModelsFolderSection;
class QORButton;
class QVBoxLayout;
class ToolRow;
class ToolSetupModel;

// The managed tools with their status and install actions (the same rows and
// installer as the setup sheet), the speech-models folder, and the update and
// re-check buttons.
class ToolsSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit ToolsSettingsPane(ToolSetupModel& tools, QWidget* parent = nullptr);

    ToolRow* rowFor(const QString& toolID) const { return m_rows.value(toolID); }
    ModelsFolderSection* modelsFolder() const { return m_models; }
    QORButton* updateAllButton() const { return m_updateAll; }
    QORButton* recheckButton() const { return m_recheck; }

private:
    void rebuildRows();
    void updateRows();

    ToolSetupModel& m_tools;
    QVBoxLayout* m_rowsLayout;
    QHash<QString, ToolRow*> m_rows;
    QStringList m_order;
    ModelsFolderSection* m_models;
    QORButton* m_updateAll;
    QORButton* m_recheck;
};
