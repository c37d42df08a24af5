#include "App/PageCommands.h"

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

void PageCommandsModifier::appeared()
{
    m_token = QUuid::createUuid();
    m_commands.setCurrentToken(m_token);
    m_commands.publish(m_open, m_save, m_saveAs);
}

void PageCommandsModifier::disappeared()
{
    m_commands.withdraw(m_token);
}
