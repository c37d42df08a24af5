#pragma once
#include <QColor>
#include <QObject>
#include <QString>

#include <optional>

// Lets the user pick a colour anywhere on screen through the desktop portal
// (Screenshot.PickColor). Asynchronous; main thread only. When no portal
// answers, `unavailable` is emitted so the caller can offer its own picker.
class QDBusMessage;
namespace os {

class ColorSampler : public QObject {
    Q_OBJECT
public:
    explicit ColorSampler(QObject* parent = nullptr);

    // Starts one pick; a pick already running is left to finish.
    void pick();
    bool isPicking() const { return m_picking; }

Q_SIGNALS:
    // The sRGB colour, or none when the user cancelled.
    void finished(std::optional<QColor> color);
    // No portal can pick colours here.
    void unavailable();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

private:
    void finish(std::optional<QColor> color);
    void disconnectRequest();

    bool m_picking = false;
    QString m_requestPath;
};

} // namespace os
