#pragma once
#include "Backup/Sources/UI/BackupSourcesWidgets.h"

class QLabel;
class QVBoxLayout;

// A titled card of the job editor: the title over the card's own content, on
// a dark rounded panel with a thin outline.
class BackupEditorCard : public BackupSourcesWidgets::Panel {
    Q_OBJECT
public:
    explicit BackupEditorCard(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    // Where the content goes, below the title.
    QVBoxLayout* content() const { return m_content; }

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};
