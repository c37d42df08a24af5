#pragma once
#include "Backup/Sources/UI/BackupSourcesWidgets.h"

class QFrame;
class QLabel;
class QLayout;
class QMessageBox;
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

// The small pieces every section of the job editor builds with.
namespace BackupEditorKit {
// A secondary caption that wraps.
QLabel* caption(const QString& content, QWidget* parent);
// Empties a layout whose widgets may be running a handler right now (a row
// whose click caused the refresh): they are hidden now and deleted later.
void clearLayoutLater(QLayout* layout);
// A one-pixel line in the border colour between parts of a card.
QFrame* divider(QWidget* parent);
// A window-modal alert: the title in bold, the message below it.
QMessageBox* alertBox(const QString& title, const QString& message, QWidget* parent);
} // namespace BackupEditorKit
