#pragma once

#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Set before Start: the web interface on, on a free port of loopback that the program's log names.
inline void EnableWebInterface(COvrixProcess& program)
{
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"), QStringLiteral("127.0.0.1"));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Enabled"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Port"), QStringLiteral("0"));
}

// After Start: "<address>:<port>" where the web interface listens now (on 127.0.0.1 unless the program binds
// another address), or an empty text when it did not come up.
inline QString WebInterfaceAddress(COvrixProcess& program, const QString& host = QStringLiteral("127.0.0.1"))
{
    if (!program.WaitForLogLine(QStringLiteral("Web Interface: listening on ") + host + u':'))
        return {};
    // The last such line: a program started again in the same home has the earlier ones in its log too.
    QString address;
    const QRegularExpression line(
        QStringLiteral("Web Interface: listening on (%1:\\d+)").arg(QRegularExpression::escape(host)));
    for (auto it = line.globalMatch(program.ReadLog()); it.hasNext();)
        address = it.next().captured(1);
    return address;
}

// The stored form of a web password that the program replaces at the first login: the MD5 of its UTF-16LE bytes.
inline QString LegacyWebDigest(const QString& password)
{
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    return QString::fromLatin1(QCryptographicHash::hash(utf16, QCryptographicHash::Md5).toHex());
}

// Text as the pages write it into HTML.
inline QString HtmlEscaped(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"));
}

// Set before Start: the administrator's and the guest's password.
inline void SetWebLogins(COvrixProcess& program, const QString& admin, const QString& guest)
{
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Password"), LegacyWebDigest(admin));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("PasswordLow"), LegacyWebDigest(guest));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("UseLowRightsUser"), QStringLiteral("1"));
}

// curl against a running program's web interface: pages as their text, unpacked when they came compressed.
class CWebSession final
{
public:
    CWebSession() = default;
    // address: "<host>:<port>"; launcher: a command that runs curl elsewhere, for example in the program's network
    // namespace.
    explicit CWebSession(const QString& address, const QStringList& launcher = {})
        : base(QStringLiteral("http://") + address), command(launcher + QStringList{QStringLiteral("curl")})
    {
    }
    // After Start: false when the interface did not come up.
    bool Connect(COvrixProcess& program)
    {
        const QString address = WebInterfaceAddress(program);
        base = QStringLiteral("http://") + address;
        return !address.isEmpty();
    }
    // The body of a page (unpacked when it came compressed) or of a file.
    QString Get(const QString& query, const QStringList& extra = {}) const
    {
        const QStringList options = {QStringLiteral("-s"), QStringLiteral("--compressed"), QStringLiteral("--max-time"),
                                     QStringLiteral("20")};
        return QString::fromUtf8(RunToolStatus(command.first(), command.mid(1) + options + extra +
                                                                    QStringList{base + QStringLiteral("/") + query})
                                     .output);
    }
    // A form sent as the browser sends it: "application/x-www-form-urlencoded" fields.
    QString Post(const QStringList& fields) const
    {
        QStringList extra;
        for (const QString& field : fields)
            extra << QStringLiteral("--data-urlencode") << field;
        return Get(QString(), extra);
    }
    QString Page(const QString& session, const QString& w, const QString& more = {}) const
    {
        return Get(QStringLiteral("?ses=%1&w=%2").arg(session, w) + more);
    }
    // The session id of a login, empty when the password was refused.
    QString Login(const QString& password) const
    {
        const QString page = Get(QString(), {QStringLiteral("--data-urlencode"), QStringLiteral("w=password"),
                                             QStringLiteral("--data-urlencode"), QStringLiteral("p=") + password});
        return QRegularExpression(QStringLiteral("ses=(-?\\d+)")).match(page).captured(1);
    }
    // "http://host:port" of an interface reached another way (a forwarder).
    void SetBase(const QString& address) { base = address; }
    const QString& Base() const { return base; }

private:
    QString base;
    QStringList command{QStringLiteral("curl")};
};
