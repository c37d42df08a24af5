#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace os {

class HttpClient;

// Fetches an update feed: one GET with a time limit, no cookies. What the
// feed says and what to tell the user is the application's business.
class Updater : public QObject {
    Q_OBJECT
public:
    struct Fetch {
        int status = 0;    // the HTTP status; 0 when no answer came
        QByteArray body;
        QString error;     // the network's sentence when status is 0
    };

    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    // Starts a fetch; `fetched` follows. Does nothing while one runs.
    void fetch(const QUrl& url);
    bool isFetching() const { return m_fetching; }

Q_SIGNALS:
    void fetched(const os::Updater::Fetch& result);

private:
    HttpClient* m_network = nullptr;
    bool m_fetching = false;
};

} // namespace os
