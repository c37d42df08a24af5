#pragma once
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QORButton;
class QORCard;
class QORLabel;
class QMimeData;

// A dashed, rounded panel that takes dropped files. It lights up while a drag
// the page would accept is over it; the page decides what it accepts and
// receives the files. Only local file URLs are ever accepted.
class QORDropZone : public QWidget {
    Q_OBJECT
public:
    QORDropZone(const QString& title, const std::optional<QString>& detail, const QString& systemImage,
                QWidget* parent = nullptr);

    // Browse button ("Choose…" unless titled); no button without an action.
    void setBrowse(std::function<void()> onBrowse, const std::optional<QString>& browseTitle = std::nullopt);
    // Which files the page takes; without a rule every non-empty list of local files is taken.
    void setAcceptRule(std::function<bool(const QList<QUrl>&)> accepts);
    void setOnDrop(std::function<void(const QList<QUrl>&)> onDrop);
    // Called when a drag the page accepts enters (true) or leaves or drops (false).
    void setOnTargetedChanged(std::function<void(bool)> onTargetedChanged);

    bool isTargeted() const { return m_targeted; }
    // The page may drive the highlight itself (for drags it tracks elsewhere).
    void setTargeted(bool targeted);

    QString title() const;
    std::optional<QString> detail() const { return m_detail; }
    // The accessibility hint: the detail, or a fixed sentence without one.
    QString accessibilityHint() const;
    QORButton* browseButton() const { return m_browse; }

    // The local files among the MIME data's URLs; empty when any URL is not a local file.
    static QList<QUrl> localFiles(const QMimeData* mime);

    // Makes any `area` take drops of local files: `onTargeted` follows a drag
    // of files entering (true) and leaving or dropping (false), and the paths
    // of the dropped files go to `onDrop`.
    static void takeFileDrops(QWidget* area, std::function<void(bool)> onTargeted,
                              std::function<void(const QStringList&)> onDrop);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accepts(const QMimeData* mime) const;

    QString m_symbol;
    std::optional<QString> m_detail;
    QORLabel* m_title;
    QORLabel* m_detailLabel;
    QORButton* m_browse = nullptr;
    QWidget* m_symbolView;
    bool m_targeted = false;
    std::function<void()> m_onBrowse;
    std::function<bool(const QList<QUrl>&)> m_accepts;
    std::function<void(const QList<QUrl>&)> m_onDrop;
    std::function<void(bool)> m_onTargetedChanged;
};

// A plain holder that draws the accent outline while files hover over it,
// for pages whose drop area is a card or a list rather than a drop zone.
class QORDropOutline : public QWidget {
    Q_OBJECT
public:
    explicit QORDropOutline(QWidget* parent = nullptr) : QWidget(parent) {}
    // Puts a card inside, 2 px in from the outline, for a page whose whole
    // card takes drops.
    QORCard* addCard();
    bool isTargeted() const { return m_targeted; }
    void setTargeted(bool targeted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_targeted = false;
};
