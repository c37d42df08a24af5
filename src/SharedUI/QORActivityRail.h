#pragma once
#include "SharedUI/QORBinding.h"
#include "SharedUI/QORDynamicColor.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

struct QORRailItem {
    QString id;
    QString title;
    QString systemImage;
    bool operator==(const QORRailItem&) const = default;
};

struct QORRailBadge {
    QString text;
    QORDynamicColor tint;
    QString help;
};

// The narrow strip at the left edge of the main window: one button per
// workspace (symbol above a short title), the selected one on a tinted plate
// with an accent bar. The selection belongs to the caller: the rail reads it
// through the binding when it draws and writes it on a click.
class QORActivityRail : public QWidget {
    Q_OBJECT
public:
    QORActivityRail(const QList<QORRailItem>& items, QORBinding<QString> selection,
                    const std::optional<QORRailBadge>& badge = std::nullopt, bool keyboardShortcuts = false,
                    QWidget* bottom = nullptr, QWidget* parent = nullptr);

    const QList<QORRailItem>& items() const { return m_items; }
    QString selection() const { return m_selection.value(); }
    // Redraw after the caller changed the selection elsewhere.
    void selectionChanged();
    // The item buttons, top to bottom (for the shell's focus chain and tests).
    QList<QWidget*> itemButtons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QORRailItem> m_items;
    QORBinding<QString> m_selection;
    QList<QWidget*> m_buttons;
};
