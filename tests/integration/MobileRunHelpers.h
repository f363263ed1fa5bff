#pragma once

#include "TestPaths.h"

#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

// The older stored form of a password (the MD5 of its UTF-16LE bytes), as a user writes it into the settings.
inline QString StoredPasswordDigest(const QString& password)
{
    const QByteArray bytes(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Set before Start: the mobile remote control on, on a free port of the bind address that the log names.
inline void EnableMobileServer(COvrixProcess& program, const QString& password)
{
    program.SetPreference(QStringLiteral("MobileVrix"), QStringLiteral("Enabled"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("MobileVrix"), QStringLiteral("Port"), QStringLiteral("0"));
    program.SetPreference(QStringLiteral("MobileVrix"), QStringLiteral("Password"), StoredPasswordDigest(password));
}

// After Start: the port the mobile server listens on, 0 when it did not come up.
inline uint16_t MobileServerPort(COvrixProcess& program)
{
    if (!program.WaitForLogLine(QStringLiteral("MobileVrix server started on Port ")))
        return 0;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("MobileVrix server started on Port (\\d+)\\. Protocol version: 0\\.9x"))
            .match(program.ReadLog());
    return match.hasMatch() ? uint16_t(match.captured(1).toUInt()) : 0;
}

// One run of the outside phone client (tests/integration/peers/phone.py): its exit code and JSON lines.
struct SPhoneRun
{
    int exitCode = -1;
    std::vector<QJsonObject> answers;
    QJsonObject end;
    QByteArray errors;

    const QJsonObject Answer(size_t index = 0) const { return index < answers.size() ? answers[index] : QJsonObject(); }
};

// A phone talking to `to` ("IP:PORT"), its session kept in a state file of the test's, run by the launcher
// (another network namespace) when one is given.
class CPhone final
{
public:
    CPhone(QString address, QString stateFile, QStringList runner = {})
        : to(std::move(address)), state(std::move(stateFile)), launcher(std::move(runner))
    {
    }

    SPhoneRun Run(const QStringList& arguments, int boundMs = 60000) const
    {
        QStringList command = launcher;
        command << QStringLiteral("/usr/bin/python3")
                << QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/phone.py") << QStringLiteral("--to") << to
                << QStringLiteral("--state") << state;
        command += arguments;
        const SToolRun run = RunToolStatus(command.takeFirst(), command, {}, boundMs);
        SPhoneRun result;
        result.exitCode = run.exitCode;
        result.errors = run.errors + run.output.right(2000);
        for (const QByteArray& line : run.output.split('\n'))
        {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object["event"] == QStringLiteral("answer") && !object["answer"].isNull())
                result.answers.push_back(object);
            else if (object["event"] == QStringLiteral("end"))
                result.end = object;
        }
        return result;
    }

private:
    QString to;
    QString state;
    QStringList launcher;
};
