#pragma once
#include "Tools/ToolSetupModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QHBoxLayout;
class QORButton;
class QORLabel;
class ToolRowSpinner;
class ToolRowDetail;

// One managed tool in the setup sheet: status icon, name, detail line and the
// control its status calls for. Holds nothing but what it was last given.
class ToolRow : public QWidget {
    Q_OBJECT
public:
    ToolRow(const ToolSetupModel::Row& row, std::function<void()> onInstall, QWidget* parent = nullptr);

    void setRow(const ToolSetupModel::Row& row);
    // The version the found tool reports, shown beside its name.
    void setVersion(const QString& version);
    // A found tool whose version decides whether it still works, while that
    // version is being asked: no tick until the answer (call after setRow).
    void setChecking(bool checking);

    // What the row shows, for tests.
    QString detailText() const;
    QString trailingText() const;
    QWidget* detailView() const;
    QString iconSymbol() const { return m_symbol; }
    QORButton* button() const { return m_button; }

private:
    void setIcon(const QString& symbol, const class QORDynamicColor& tint);
    void setTrailingButton(const QString& title, int style);
    void setTrailingText(const QString& text, bool monospaced);

    std::function<void()> m_onInstall;
    QLabel* m_icon;
    ToolRowSpinner* m_spinner;
    QORLabel* m_name;
    QORLabel* m_version;
    ToolRowDetail* m_detail;
    QORButton* m_button;
    QORLabel* m_trailing;
    QString m_symbol;
};
