#pragma once
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QORLabel;

// The installed speech models to choose from, "Automatic" first. Shown only
// when at least two models are installed; `refresh()` looks again.
class ModelPicker : public QWidget {
    Q_OBJECT
public:
    explicit ModelPicker(QWidget* parent = nullptr);

    // Rebuilds the menu from the installed models and selects `selection`.
    void refresh(const QString& selection);
    QComboBox* menu() const { return m_menu; }

Q_SIGNALS:
    // The user picked a choice: "" for Automatic, else a model id.
    void selectionChanged(const QString& id);

private:
    QComboBox* m_menu;
    // The ids and names the menu was last built from.
    QStringList m_items;
};

// The line under the options saying which model is used, or the objection
// (with its warning symbol) when the chosen model can't do the job.
class ModelRationale : public QWidget {
    Q_OBJECT
public:
    explicit ModelRationale(QWidget* parent = nullptr);
    void set(const QString& text, const std::optional<QString>& objection);
    QString shownText() const;
    bool showsObjection() const;

private:
    QWidget* m_symbol;
    QORLabel* m_label;
};
