/*
 * Shows a card with a plain text editor for one backup's skip list and turns such text into
 * separate rules. The editor holds the raw text: typing emits textEdited with all of it, while
 * setText() replaces it silently. Splitting into rules is a separate static step that never
 * changes what the user sees.
 */
#include "Backup/UI/BackupOwnSkipListSection.h"

#include "Backup/Model/BackupEncryption.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

BackupOwnSkipListSection::BackupOwnSkipListSection(QWidget* parent)
    : BackupEditorCard(QStringLiteral("What to skip in this backup"), parent)
{
    content()->addWidget(BackupSourcesWidgets::text(
        QStringLiteral("This backup has its own skip list. Changing it here changes only this backup, not the list the "
                       "other backups share."),
        QORType::caption(), QORTheme::textSecondary().color(), true, this));
    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(QORTheme::mono(12));
    m_editor->setMinimumHeight(110);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setAccessibleName(QStringLiteral("Files and folders to skip, one per line"));
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; "
                                           "border-radius: 8px; padding: 6px; }")
                                .arg(QORTheme::insetFill(0.25).color().name(QColor::HexArgb),
                                     QORTheme::border().color().name()));
    // Sends the whole text on each change, not just the edited part.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT textEdited(text()); });
    content()->addWidget(m_editor);
    content()->addWidget(BackupSourcesWidgets::text(QStringLiteral("One per line, for example scratch/** or *.tmp"),
                                                    QORType::caption(), QORTheme::textSecondary().color(), true, this));
}

QString BackupOwnSkipListSection::text() const
{
    return m_editor->toPlainText();
}

void BackupOwnSkipListSection::setText(const QString& text)
{
    // Setting equal text again would move the cursor to the start and clear the undo history,
    // which would disturb typing if an edit is echoed back here.
    if (text == m_editor->toPlainText())
        return;
    // Keeps textChanged from firing, so text set by code is not reported as a user's edit.
    const QSignalBlocker block(m_editor);
    m_editor->setPlainText(text);
}

void BackupOwnSkipListSection::focusText()
{
    m_editor->setFocus(Qt::OtherFocusReason);
}

QStringList BackupOwnSkipListSection::rules(const QString& text)
{
    // Line feed, carriage return (alone or before a line feed), and the other
    // Unicode line separators.
    static const QRegularExpression breaks(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList out;
    for (const QString& piece : text.split(breaks, Qt::SkipEmptyParts)) {
        const QString rule = BackupText::trimBlanks(piece);
        // SkipEmptyParts drops only pieces of zero length; a line of nothing but blanks becomes
        // empty after trimming and is dropped here.
        if (!rule.isEmpty())
            out.append(rule);
    }
    return out;
}
