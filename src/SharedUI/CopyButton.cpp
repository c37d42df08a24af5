#include "SharedUI/CopyButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

CopyButton::CopyButton(const QString& text, const QString& label, QWidget* parent)
    : QORButton(QORButtonStyle::secondary, label, parent), m_label(label), m_text(text)
{
    connect(this, &QPushButton::clicked, this, &CopyButton::copy);
    refresh();
}

void CopyButton::setCopyText(const QString& text)
{
    m_text = text;
    refresh();
}

void CopyButton::copy()
{
    if (m_text.isEmpty())
        return;
    // A fresh data object replaces every format the clipboard held before.
    auto* data = new QMimeData;
    data->setText(m_text);
    QGuiApplication::clipboard()->setMimeData(data);
    m_didCopy = true;
    refresh();
    // Each click starts its own timer; the first to end resets the title.
    QTimer::singleShot(1500, this, [this] {
        m_didCopy = false;
        refresh();
    });
}

void CopyButton::refresh()
{
    setText(m_didCopy ? QStringLiteral("Copied") : m_label);
    setEnabled(!m_text.isEmpty());
    updateGeometry();
}
