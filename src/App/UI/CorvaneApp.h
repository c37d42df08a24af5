#pragma once
#include <QObject>

#include <memory>

class QMainWindow;
class AppSettings;

namespace os {
class SingleInstance;
}

// The windowed application: creates the app-wide objects in a fixed order,
// queues the start-up task and owns the main window.
class CorvaneApp : public QObject {
    Q_OBJECT
public:
    CorvaneApp();
    ~CorvaneApp() override;

    AppSettings& settings() const;
    QMainWindow* mainWindow();
    void showMainWindow();

private:
    void runStartupTask();

    std::unique_ptr<os::SingleInstance> m_instance;
    std::unique_ptr<QMainWindow> m_mainWindow;
};
