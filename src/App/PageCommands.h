#pragma once
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The File menu's Open, Save and Save As items act for the page in front:
// a page publishes its actions when it comes on screen and withdraws them
// when it leaves. The token makes sure a page that leaves after its
// successor arrived does not take the successor's actions away.
// Main thread only.
class PageCommands : public QObject {
    Q_OBJECT
public:
    struct Action {
        QString title;
        std::function<void()> perform;
    };

    static PageCommands& shared();
    explicit PageCommands(QObject* parent = nullptr);

    const std::optional<Action>& open() const { return m_open; }
    const std::optional<Action>& save() const { return m_save; }
    const std::optional<Action>& saveAs() const { return m_saveAs; }

    QUuid currentToken() const { return m_currentToken; }
    void setCurrentToken(const QUuid& token) { m_currentToken = token; }

    // Replaces all three; an absent one clears its item.
    void publish(std::optional<Action> open, std::optional<Action> save, std::optional<Action> saveAs);
    // Clears all three only when `token` is the current one.
    void withdraw(const QUuid& token);

    // Runs the action published now, if any.
    void performOpen() const { run(m_open); }
    void performSave() const { run(m_save); }
    void performSaveAs() const { run(m_saveAs); }

Q_SIGNALS:
    void changed();

private:
    static void run(const std::optional<Action>& action)
    {
        if (action && action->perform)
            action->perform();
    }

    std::optional<Action> m_open;
    std::optional<Action> m_save;
    std::optional<Action> m_saveAs;
    QUuid m_currentToken;
};

// What a page attaches to publish its File menu actions while it is on
// screen: call appeared() when it is shown and disappeared() when it leaves,
// or let follow() do both.
class PageCommandsModifier {
public:
    PageCommandsModifier(std::optional<PageCommands::Action> open, std::optional<PageCommands::Action> save,
                         std::optional<PageCommands::Action> saveAs, PageCommands& commands = PageCommands::shared());
    ~PageCommandsModifier();
    PageCommandsModifier(const PageCommandsModifier&) = delete;
    PageCommandsModifier& operator=(const PageCommandsModifier&) = delete;

    void appeared();
    void disappeared();
    // Appears each time `page` is shown and disappears each time it is
    // hidden, and when this modifier ends. The page owns the modifier.
    void follow(QObject* page);
    QUuid token() const { return m_token; }

private:
    PageCommands& m_commands;
    std::optional<PageCommands::Action> m_open;
    std::optional<PageCommands::Action> m_save;
    std::optional<PageCommands::Action> m_saveAs;
    QUuid m_token;
    std::unique_ptr<QObject> m_follower;
};
