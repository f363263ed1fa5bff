#include "web/server/WebServer.h"

#include "core/app/OvrixApp.h"
#include "web/net/WebConnection.h"
#include "web/server/WebStrings.h"

namespace
{
const QByteArray PLAIN_FIELDS = "Server: Ovrix\r\nConnection: close\r\nContent-Type: text/html\r\n";
}

QString CWebServer::BuildLoginPage(const WebRequest& request) const
{
    if (!request.server)
        return {};
    QString page = GetTemplates()->sLogin;
    page.replace(QStringLiteral("[CharSet]"), QStringLiteral("utf-8"));
    page.replace(QStringLiteral("[OvrixAppName]"), QStringLiteral("Ovrix"));
    page.replace(QStringLiteral("[version]"), CovrixApp::GetVersionText());
    page.replace(QStringLiteral("[Login]"), LoadWebString(STRING_WEB_LOGIN));
    page.replace(QStringLiteral("[EnterPassword]"), LoadWebString(STRING_WEB_ENTER_PASSWORD));
    page.replace(QStringLiteral("[LoginNow]"), LoadWebString(STRING_WEB_LOGIN_NOW));
    page.replace(QStringLiteral("[WebControl]"), LoadWebString(STRING_WEB_INTERFACE));
    page.replace(QStringLiteral("[FailedLogin]"),
                 failedLoginCount >= 1
                     ? QStringLiteral("<p class=\"failed\">") + LoadWebString(STRING_WEB_FAILED_LOGIN) + "</p>"
                     : QStringLiteral("&nbsp;"));
    return page;
}

void CWebServer::ProcessURL(const WebRequest& request)
{
    if (!request.server || !request.connection)
        return;
    WebSocketSendText(BuildLoginPage(request), *request.connection, PLAIN_FIELDS);
}
