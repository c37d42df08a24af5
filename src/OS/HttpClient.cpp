/*
 * Turns every request into an HttpReply, also when the module cannot load or the request cannot
 * start, so callers learn of failure through the reply and need no null check.
 */
#include "OS/HttpClient.h"

#include "Modules/NetModule.h"
#include "OS/HttpReply.h"
#include "OS/ModuleLoader.h"

namespace os {

HttpClient::HttpClient(QObject* parent, Route route)
    : QObject(parent)
    , m_route(route)
{
}

HttpClient::~HttpClient()
{
    // Replies first: each hands its answer back to the manager, which goes last.
    const QList<HttpReply*> replies = findChildren<HttpReply*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(replies);
}

HttpReply* HttpClient::send(const HttpRequest& request)
{
    const auto module = ModuleLoader::table<NetModuleTable>();
    if (!module)
        return new HttpReply(module.error(), this);
    if (!m_manager) {
        m_manager = (*module)->newClient(m_route == Route::direct);
        // As a child it is deleted by ~QObject, after the destructor's body has deleted the
        // replies that still use its answers.
        m_manager->setParent(this);
    }
    QIODevice* answer = (*module)->send(m_manager, request);
    if (!answer)
        return new HttpReply(QStringLiteral("The request couldn\u2019t be started."), this);
    return new HttpReply(answer, *module, this);
}

} // namespace os
