/*
 * Holds the actions of the page in front and hands them over as pages come and go. A page's Show
 * event reaches its modifier through an event filter; the modifier takes a new token, makes it
 * current and publishes. Its Hide event withdraws with that same token.
 */
#include "App/PageCommands.h"

#include <QEvent>

namespace {

// Tells a modifier when its page is shown or hidden.
class PageCommandsFollower : public QObject {
public:
    explicit PageCommandsFollower(PageCommandsModifier& modifier) : m_modifier(modifier) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            m_modifier.appeared();
        else if (event->type() == QEvent::Hide)
            m_modifier.disappeared();
        // The page still has to handle the event itself; true would swallow it.
        return false;
    }

private:
    PageCommandsModifier& m_modifier;
};

} // namespace

PageCommands& PageCommands::shared()
{
    static PageCommands* commands = new PageCommands;
    return *commands;
}

PageCommands::PageCommands(QObject* parent) : QObject(parent), m_currentToken(QUuid::createUuid()) {}

void PageCommands::publish(std::optional<Action> open, std::optional<Action> save, std::optional<Action> saveAs)
{
    m_open = std::move(open);
    m_save = std::move(save);
    m_saveAs = std::move(saveAs);
    Q_EMIT changed();
}

void PageCommands::withdraw(const QUuid& token)
{
    // If page B appears before page A is hidden, A's token is no longer current and B's actions
    // stay.
    if (token != m_currentToken)
        return;
    m_open.reset();
    m_save.reset();
    m_saveAs.reset();
    Q_EMIT changed();
}

PageCommandsModifier::PageCommandsModifier(std::optional<PageCommands::Action> open,
                                           std::optional<PageCommands::Action> save,
                                           std::optional<PageCommands::Action> saveAs, PageCommands& commands)
    : m_commands(commands)
    , m_open(std::move(open))
    , m_save(std::move(save))
    , m_saveAs(std::move(saveAs))
    , m_token(QUuid::createUuid())
{
}

PageCommandsModifier::~PageCommandsModifier()
{
    // Without follow(), whoever called appeared() must also call disappeared(); nothing is
    // withdrawn here.
    if (m_follower)
        disappeared();
}

void PageCommandsModifier::follow(QObject* page)
{
    // Owned here, not by the page: it goes before the page's other parts do,
    // so no late hide event reaches a modifier that has ended.
    m_follower = std::make_unique<PageCommandsFollower>(*this);
    page->installEventFilter(m_follower.get());
}

void PageCommandsModifier::appeared()
{
    m_token = QUuid::createUuid();
    // The token goes first, so slots of changed() already see the one these actions belong to.
    m_commands.setCurrentToken(m_token);
    m_commands.publish(m_open, m_save, m_saveAs);
}

void PageCommandsModifier::disappeared()
{
    m_commands.withdraw(m_token);
}
