#pragma once

#include "TestWait.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

// The web interface of the program that runs in this process, read as a browser reads it: the page builders ask
// the main thread for their data, so the event loop keeps running while a page is awaited.
class CInProcessWebSession final
{
public:
    explicit CInProcessWebSession(const QString& address) : base(address) {}

    // Logs in; false when the password was refused or no page came.
    bool Login(const QString& password)
    {
        QNetworkRequest login{QUrl(base + u'/')};
        login.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        session = QRegularExpression(QStringLiteral("ses=(-?\\d+)"))
                      .match(Fetch(web.post(login, QByteArray("w=password&p=") + password.toUtf8())))
                      .captured(1);
        return !session.isEmpty();
    }
    // The page "w" of the session, with more query fields ("&name=value…"); empty when none came.
    QString Page(const QString& w, const QString& more = {})
    {
        return Fetch(web.get(QNetworkRequest(QUrl(base + QStringLiteral("/?ses=%1&w=%2").arg(session, w) + more))));
    }

private:
    static QString Fetch(QNetworkReply* reply)
    {
        WaitUntil([reply] { return reply->isFinished(); }, 30000);
        const QString body = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        return body;
    }

    QNetworkAccessManager web;
    QString base;
    QString session;
};
