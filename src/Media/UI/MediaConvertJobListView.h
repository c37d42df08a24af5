#pragma once
#include <QColor>
#include <QListView>
#include <QRect>
#include <QUuid>

class QMenu;

// The Convert & Trim page's list of files: one painted row per job of the
// queue's row model, so a thousand files cost no widget each and a job that
// changes repaints its own row only. Each row shows the status icon, the file
// name, the detail line and the controls of its state; the same actions are
// in the row's context menu (and Delete removes, Ctrl+C copies the detail).
class MediaConvertJobListView : public QListView {
    Q_OBJECT
public:
    enum class Button { cancel, reveal, remove };

    // What one row shows, worked out from the row's data alone.
    struct RowLook {
        QString symbol;
        QColor tint;
        QString name;
        QString detail;
        QColor detailColor;
        bool showsProgress = false;
        double progress = 0;
        QString percent;
        QList<Button> buttons; // in their order on the row
    };
    static RowLook look(const QModelIndex& index);
    // A button's title ("Cancel", "Reveal"; the remove button shows a symbol
    // and is called "Remove").
    static QString buttonTitle(Button button);

    explicit MediaConvertJobListView(QWidget* parent = nullptr);

    // Where a row's button sits in the viewport; empty when the row has none.
    QRect buttonRect(const QModelIndex& index, Button button) const;
    // The height the first rows take, up to `limit` (the list grows with them).
    int rowsHeight(int limit) const;

Q_SIGNALS:
    void cancelRequested(const QUuid& id);
    void removeRequested(const QUuid& id);
    void revealRequested(const QString& path);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class MediaConvertJobDelegate;
    // Acts for a row: later, never while the view is still delivering the
    // event, since a removal takes the row away.
    void trigger(const QModelIndex& index, Button button);
    QMenu* rowMenu(const QModelIndex& index);
};
