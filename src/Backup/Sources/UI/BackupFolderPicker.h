#pragma once
#include "Backup/Sources/BackupFolderNode.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>

class BackupFolderModel;
class QLabel;
class QVBoxLayout;
class QPushButton;
namespace BackupSourcesWidgets {
class Panel;
}

// The sheet in which the user ticks the folders of a source to back up, each
// with what it would upload. Writes nothing: Done hands the normalised list
// back (empty: the whole folder), and closing is the owner's business.
class BackupFolderPicker : public QDialog {
    Q_OBJECT
public:
    struct TickState {
        enum class Kind { chosen, coveredBy, partial, notChosen };
        Kind kind = Kind::notChosen;
        QString ancestor; // coveredBy: the chosen folder above
        bool operator==(const TickState&) const = default;
    };

    // Takes ownership of `model`.
    BackupFolderPicker(const QString& sourcePath, const QStringList& rules, const QStringList& selection,
                       BackupFolderModel* model, QWidget* parent = nullptr);
    ~BackupFolderPicker() override;

    static TickState tickState(const QString& path, const QSet<QString>& selection);
    static QSet<QString> toggledSelection(const QString& path, const QSet<QString>& selection);
    static QString helpText(const TickState& state);
    static QString symbolName(const TickState& state);

    QList<QPair<BackupFolderNode, int>> visibleRows() const;
    void toggleExpanded(const QString& path);
    QString summaryText() const;

    const QSet<QString>& selection() const { return m_selection; }
    const QSet<QString>& expanded() const { return m_expanded; }
    BackupFolderModel* model() const { return m_model; }
    // What tapping a folder row or the whole-folder row does.
    void tapFolder(const QString& path);
    void chooseWholeFolder();
    void finish();

    static QString formatBytes(qint64 bytes);

Q_SIGNALS:
    void done(const QStringList& subpaths);
    void cancelled();

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void appendRows(const QString& folder, int depth, QList<QPair<BackupFolderNode, int>>& rows) const;

    QString m_sourcePath;
    QStringList m_rules;
    QSet<QString> m_selection;
    QSet<QString> m_expanded;
    BackupFolderModel* m_model;
    bool m_listed = false;

    BackupSourcesWidgets::Panel* m_wholeRow;
    QLabel* m_wholeSymbol;
    QVBoxLayout* m_rows;
    QLabel* m_summary;
};
