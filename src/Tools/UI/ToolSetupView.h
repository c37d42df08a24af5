#pragma once
#include "SharedUI/QORBackdrop.h"

#include <QHash>

#include <functional>

class QHBoxLayout;
class QVBoxLayout;
class QORButton;
class QORLabel;
class ToolRow;
class ToolSetupModel;

// The tool setup sheet: which external tools the application uses, where each
// was found, and one button that installs the missing ones. A view over the
// shared setup model; it keeps no state of its own. Present it in a
// window-modal dialog; `onDone` runs when the user presses Done.
class ToolSetupView : public QORBackdrop {
    Q_OBJECT
public:
    ToolSetupView(ToolSetupModel& model, std::function<void()> onDone, QWidget* parent = nullptr);

    ToolRow* rowFor(const QString& toolID) const { return m_rows.value(toolID); }
    QORButton* setUpButton() const { return m_setUp; }
    // The note under the buttons on a large download; empty when hidden.
    QString downloadNote() const;
    QORButton* doneButton() const { return m_done; }
    bool showsEverythingReady() const;

    // "Sources: … Installed to ~/…/bin. Tools already on your computer are used as-is."
    static QString sourcesNote();

    // The height the wrapped texts need at the sheet's fixed width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void updateRows();
    void updateButtonBar();

    ToolSetupModel& m_model;
    std::function<void()> m_onDone;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QHash<QString, ToolRow*> m_rows;
    QStringList m_order;
    QWidget* m_ready;
    QORButton* m_setUp;
    // What "Set up missing tools" will download, said before it starts.
    class QORLabel* m_downloadNote;
    QORButton* m_done;
};
