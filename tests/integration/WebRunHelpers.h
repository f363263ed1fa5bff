#pragma once

#include "integration/OvrixProcess.h"

#include <QRegularExpression>
#include <QString>

// Set before Start: the web interface on, on a free port of loopback that the program's log names.
inline void EnableWebInterface(COvrixProcess& program)
{
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"), QStringLiteral("127.0.0.1"));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Enabled"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Port"), QStringLiteral("0"));
}

// After Start: "127.0.0.1:<port>" where the web interface listens, or an empty text when it did not come up.
inline QString WebInterfaceAddress(COvrixProcess& program)
{
    if (!program.WaitForLogLine(QStringLiteral("Web Interface: listening on 127.0.0.1:")))
        return {};
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Web Interface: listening on (127\\.0\\.0\\.1:\\d+)"))
            .match(program.ReadLog());
    return match.hasMatch() ? match.captured(1) : QString();
}
