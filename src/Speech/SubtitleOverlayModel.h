#pragma once
#include <QObject>
#include <QString>

// What the caption overlay draws. The live session writes the text; the
// overlay's controller sets the lock.
class SubtitleOverlayModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString text() const { return m_text; }
    void setText(const QString& text)
    {
        if (text == m_text)
            return;
        m_text = text;
        Q_EMIT changed();
    }
    // Locked: clicks pass through to the windows below.
    bool clickThrough() const { return m_clickThrough; }
    void setClickThrough(bool on)
    {
        if (on == m_clickThrough)
            return;
        m_clickThrough = on;
        Q_EMIT changed();
    }
    double fontSize() const { return m_fontSize; }
    double backgroundOpacity() const { return m_backgroundOpacity; }

Q_SIGNALS:
    void changed();

private:
    QString m_text;
    bool m_clickThrough = true;
    double m_fontSize = 26;
    double m_backgroundOpacity = 0.55;
};
