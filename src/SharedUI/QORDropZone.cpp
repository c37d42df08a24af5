/*
 * Takes dropped local files in two ways: as a dashed panel that handles its own drag events, and
 * as an event filter that gives the same ability to another widget. In both, localFiles() screens
 * the MIME data first. The panel decides on drag enter, remembers the answer in m_targeted, lets
 * drag moves follow that flag, and tests the files again on drop before handing them over. The
 * same flag drives the border, the fill and the symbol's tint. The outline widget at the end
 * handles no drags itself; its owner has to switch it.
 */
#include "SharedUI/QORDropZone.h"

#include "SharedUI/QORButton.h"
#include "SharedUI/QORCard.h"
#include "SharedUI/QORLabel.h"
#include "SharedUI/QORSymbol.h"
#include "SharedUI/QORTheme.h"
#include "SharedUI/QORType.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace {

class DropSymbol final : public QWidget {
public:
    DropSymbol(const QORDropZone* zone, const QString& symbol, QWidget* parent)
        : QWidget(parent), m_zone(zone), m_symbol(symbol)
    {
        setFixedSize(30, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor tint = QORTheme::accent().color(m_zone->isTargeted() ? 1.0 : 0.75);
        QORSymbol::paint(p, QRectF(3, 3, 24, 24), m_symbol, tint);
    }

private:
    const QORDropZone* m_zone;
    QString m_symbol;
};

} // namespace

QORDropZone::QORDropZone(const QString& title, const std::optional<QString>& detail, const QString& systemImage,
                         QWidget* parent)
    : QWidget(parent), m_symbol(systemImage), m_detail(detail),
      m_title(new QORLabel(title, QORType::textStyle(QORTextStyle::callout, QFont::DemiBold), QORTheme::textPrimary())),
      m_detailLabel(new QORLabel(detail.value_or(QString()), QORType::textStyle(QORTextStyle::caption),
                                 QORTheme::textSecondary())),
      m_symbolView(new DropSymbol(this, systemImage, this))
{
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 24, 16, 24);
    column->setSpacing(9);
    column->addWidget(m_symbolView, 0, Qt::AlignHCenter);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWrapping(true);
    column->addWidget(m_title);
    m_detailLabel->setAlignment(Qt::AlignCenter);
    m_detailLabel->setWrapping(true);
    m_detailLabel->setVisible(detail.has_value());
    column->addWidget(m_detailLabel);
    setAccessibleName(title);
    setAccessibleDescription(accessibilityHint());
}

// The button is built on the first call with an action and then reused. An empty action later
// hides it but keeps it, so browseButton() still returns it and a new action brings it back with
// its text reset.
void QORDropZone::setBrowse(std::function<void()> onBrowse, const std::optional<QString>& browseTitle)
{
    m_onBrowse = std::move(onBrowse);
    if (!m_onBrowse) {
        if (m_browse)
            m_browse->hide();
        return;
    }
    const QString text = browseTitle.value_or(QStringLiteral("Choose…"));
    if (!m_browse) {
        m_browse = new QORButton(QORButtonStyle::secondary, text, this);
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->addSpacing(2);
        column->addWidget(m_browse, 0, Qt::AlignHCenter);
        // Looks up m_onBrowse at click time, so a later setBrowse() replaces the action without
        // connecting again.
        connect(m_browse, &QPushButton::clicked, this, [this] {
            if (m_onBrowse)
                m_onBrowse();
        });
    }
    m_browse->setText(text);
    m_browse->show();
}

void QORDropZone::setAcceptRule(std::function<bool(const QList<QUrl>&)> accepts)
{
    m_accepts = std::move(accepts);
}

void QORDropZone::setOnDrop(std::function<void(const QList<QUrl>&)> onDrop)
{
    m_onDrop = std::move(onDrop);
}

void QORDropZone::setOnTargetedChanged(std::function<void(bool)> onTargetedChanged)
{
    m_onTargetedChanged = std::move(onTargetedChanged);
}

// Doesn't call m_onTargetedChanged; the drag handlers do that themselves, so a page that sets the
// highlight gets no callback from it.
void QORDropZone::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
    m_symbolView->update();
}

QString QORDropZone::title() const
{
    return m_title->text();
}

QString QORDropZone::accessibilityHint() const
{
    return m_detail.value_or(QStringLiteral("Drop a file here, or use the button to choose one"));
}

QList<QUrl> QORDropZone::localFiles(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    QList<QUrl> files;
    const auto urls = mime->urls();
    for (const QUrl& url : urls) {
        // One unsuitable URL rejects the whole list: two files and a web link give an empty
        // result, not two files.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return {};
        files.append(url);
    }
    return files;
}

bool QORDropZone::accepts(const QMimeData* mime) const
{
    const QList<QUrl> files = localFiles(mime);
    if (files.isEmpty())
        return false;
    return !m_accepts || m_accepts(files);
}

void QORDropZone::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = 1.5;
    // The stroke is centred on its path, so insetting by half its width (0.75 px) keeps it from
    // being clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    QPainterPath path;
    path.addRoundedRect(r, 10, 10);
    if (m_targeted)
        p.fillPath(path, QORTheme::accent().color(0.08));
    QPen pen(m_targeted ? QORTheme::accent().color() : QORTheme::border().color(), w);
    // QPen's default square caps would lengthen each dash by half a pen width at both ends, giving
    // 7.5 px on and 4.5 px off.
    pen.setCapStyle(Qt::FlatCap);
    // Qt measures dashes in pen widths: 6 px on, 6 px off.
    pen.setDashPattern({6 / w, 6 / w});
    pen.setDashOffset(0);
    p.setPen(pen);
    p.drawPath(path);
}

void QORDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    // Qt sends the moves and the drop only to a widget that accepted the enter.
    event->acceptProposedAction();
    setTargeted(true);
    if (m_onTargetedChanged)
        m_onTargetedChanged(true);
}

void QORDropZone::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_targeted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void QORDropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    setTargeted(false);
    if (m_onTargetedChanged)
        m_onTargetedChanged(false);
    QWidget::dragLeaveEvent(event);
}

void QORDropZone::dropEvent(QDropEvent* event)
{
    const QList<QUrl> files = localFiles(event->mimeData());
    const bool taken = !files.isEmpty() && (!m_accepts || m_accepts(files));
    // A drop brings no drag leave event, so the highlight is cleared here, for refused files too,
    // and before m_onDrop runs.
    setTargeted(false);
    if (m_onTargetedChanged)
        m_onTargetedChanged(false);
    if (!taken) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (m_onDrop)
        m_onDrop(files);
}

namespace {
class FileDropFilter : public QObject {
public:
    FileDropFilter(QWidget* area, std::function<void(bool)> onTargeted, std::function<void(const QStringList&)> onDrop)
        : QObject(area), m_onTargeted(std::move(onTargeted)), m_onDrop(std::move(onDrop))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves
            // both.
            auto* drag = static_cast<QDropEvent*>(event);
            const bool files = !QORDropZone::localFiles(drag->mimeData()).isEmpty();
            if (files)
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Runs on each move as well, so the callback may get true many times in a row and has
            // to cope with repeats. Both callbacks are called without a check and must be set.
            m_onTargeted(files);
            return true;
        }
        case QEvent::DragLeave:
            m_onTargeted(false);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            m_onTargeted(false);
            QStringList paths;
            for (const QUrl& url : QORDropZone::localFiles(drop->mimeData()))
                paths << url.toLocalFile();
            drop->acceptProposedAction();
            m_onDrop(paths);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<void(bool)> m_onTargeted;
    std::function<void(const QStringList&)> m_onDrop;
};
} // namespace

void QORDropZone::takeFileDrops(QWidget* area, std::function<void(bool)> onTargeted,
                                std::function<void(const QStringList&)> onDrop)
{
    area->setAcceptDrops(true);
    // The area is the filter's parent, so the two are destroyed together. Qt runs the newest
    // filter first and this one consumes drag events, so a second call on the same area overrides
    // the first.
    area->installEventFilter(new FileDropFilter(area, std::move(onTargeted), std::move(onDrop)));
}

// Call once per outline: it installs the widget's layout, and a widget holds just one. The layout
// makes the card a child of the outline.
QORCard* QORDropOutline::addCard()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* card = new QORCard;
    layout->addWidget(card);
    return card;
}

void QORDropOutline::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    update();
}

void QORDropOutline::paintEvent(QPaintEvent*)
{
    if (!m_targeted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QORTheme::accent().color(), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}
