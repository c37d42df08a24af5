#pragma once
#include "Backup/UI/BackupEditorCard.h"

#include <QStringList>

class QPlainTextEdit;

// "What to skip in this backup": the job's own skip list as free text.
class BackupOwnSkipListSection : public BackupEditorCard {
    Q_OBJECT
public:
    explicit BackupOwnSkipListSection(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void focusText();
    QPlainTextEdit* editor() const { return m_editor; }

    // The rules stored from a text: one per line (any line break), trimmed of
    // spaces and tabs, blank lines dropped; "#" lines stay.
    static QStringList rules(const QString& text);

Q_SIGNALS:
    void textEdited(const QString& text);

private:
    QPlainTextEdit* m_editor;
};
