#pragma once
#include "App/PageCommands.h"
#include "TextTools/TextDocument.h"
#include "TextTools/TextTransforms.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QScrollArea;
class QORButton;
class QORLabel;
class SelectableTextEditor;
class TextPanel;

// The Text Utilities page: a plain-text editor with one-click transforms,
// snapshots to undo them, open and save of UTF-8 files, and the counts.
// While shown it puts Open, Save and Save As into the File menu.
class TextUtilitiesView : public QWidget {
    Q_OBJECT
public:
    // One transform button.
    struct Op {
        QUuid id;
        QString title;
        QString help;
        TextDocument::Transform transform;
    };
    struct Group {
        QString name;
        QList<Op> ops;
    };
    // Where files and confirmations come from; tests answer directly.
    struct Panels {
        std::function<std::optional<QString>(QWidget* parent)> chooseFileToOpen;
        std::function<std::optional<QString>(QWidget* parent, const QString& proposedName)> chooseSaveLocation;
        std::function<bool(QWidget* parent)> confirmClear;
    };

    static constexpr const char* sortDropsBlankLinesKey = "textTransform.sortDropsBlankLines";

    TextUtilitiesView(TextDocument& document, PageCommands& commands = PageCommands::shared(),
                      QWidget* parent = nullptr);
    ~TextUtilitiesView() override;

    // The catalogue in display order; the sorts read `dropBlankLines` when they run.
    static QList<Group> catalogue(bool dropBlankLinesNow, std::function<bool()> dropBlankLines);
    // "Transforms apply to everything" or "… to N selected line(s)".
    static QString selectionNote(const QString& text, TextSelection selection);

    void setPanels(Panels panels) { m_panels = std::move(panels); }
    void openFile();
    void save();
    void saveAs();
    void copyAll();
    // Loads the first of the dropped files; true when the drop is taken.
    bool handleDrop(const QList<QUrl>& urls);
    void requestClear();

    bool sortDropsBlankLines() const;
    void setSortDropsBlankLines(bool drop);

    // For tests and screenshots.
    SelectableTextEditor* editor() const { return m_editor; }
    QORButton* button(const QString& title) const;
    QCheckBox* dropBlankLinesBox() const { return m_dropBlank; }
    QString countsText() const;
    QORLabel* noteLabel() const { return m_note; }
    QORLabel* nameLabel() const { return m_name; }
    QORLabel* messageLabel() const { return m_message; }
    TextPanel* editorPanel() const { return m_editorPanel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildCatalogue();
    void refresh();
    void refreshSortHelp();
    void loadFile(const QString& path);
    void showMessage(const QString& message);
    void showOpenOutcome();
    void showSaveOutcome();

    TextDocument& m_document;
    PageCommandsModifier m_commands;
    Panels m_panels;

    SelectableTextEditor* m_editor = nullptr;
    TextPanel* m_editorPanel = nullptr;
    QList<QORButton*> m_transformButtons;
    QList<QORButton*> m_sortButtons;
    QList<QORButton*> m_textButtons; // Save, Save As…, Copy All, Clear
    QORButton* m_clear = nullptr;
    QORButton* m_undo = nullptr;
    QORButton* m_redo = nullptr;
    QCheckBox* m_dropBlank = nullptr;
    QList<QORLabel*> m_countValues;
    QORLabel* m_note = nullptr;
    QORLabel* m_name = nullptr;
    QORLabel* m_message = nullptr;
    QString m_countedText;
    bool m_countedOnce = false;
    // Counting a long text walks every character: it runs on a worker, one
    // count at a time, the latest text next.
    static constexpr qsizetype workerCountLength = 200'000;
    void refreshCounts();
    void showCounts(const TextCounts& counts);
    bool m_counting = false;
};
