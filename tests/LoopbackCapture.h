#pragma once

#include "CaptureFile.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>

// tshark on the loopback interface, limited to one TCP or UDP port, writing a capture file until stopped. It prints
// the FIN flag of every frame as it comes (an empty line for a datagram), so the test knows when the connection's
// last frames are in the file. A launcher (such as the test network's) runs tshark on the loopback of another
// network namespace, and another device than the loopback one can be named.
class CLoopbackCapture final
{
public:
    // A further capture filter narrows what is kept, for example to datagrams that are not obfuscated.
    CLoopbackCapture(uint16_t capturePort, const QString& path, bool udp = false, const QStringList& launcher = {},
                     const QString& device = QStringLiteral("lo"), const QString& filter = {})
        : file(path, udp ? QStringLiteral("udp") : QStringLiteral("tcp"), capturePort)
    {
        QString captureFilter = QStringLiteral("%1 port %2").arg(file.Transport()).arg(capturePort);
        if (!filter.isEmpty())
            captureFilter += QStringLiteral(" and (%1)").arg(filter);
        QStringList command = launcher;
        // A kernel buffer far above the default, so that a capture starved of the processor on a busy machine
        // still keeps every frame of a fast loopback transfer.
        command << QStringLiteral("tshark") << QStringLiteral("-i") << device << QStringLiteral("-B")
                << QStringLiteral("64") << QStringLiteral("-f") << captureFilter << QStringLiteral("-l")
                << QStringLiteral("-w") << path << QStringLiteral("-P") << QStringLiteral("-T")
                << QStringLiteral("fields") << QStringLiteral("-e") << QStringLiteral("tcp.flags.fin");
        tshark.start(command.takeFirst(), command);
        // tshark takes its stop signal only once it reports the capture as started.
        QDeadlineTimer deadline(20000);
        while (!messages.contains("Capture started") && !deadline.hasExpired())
        {
            tshark.waitForReadyRead(200);
            messages += tshark.readAllStandardError();
        }
        started = messages.contains("Capture started");
    }
    ~CLoopbackCapture()
    {
        if (tshark.state() != QProcess::NotRunning)
        {
            tshark.kill();
            tshark.waitForFinished(5000);
        }
    }
    CLoopbackCapture(const CLoopbackCapture&) = delete;
    CLoopbackCapture& operator=(const CLoopbackCapture&) = delete;

    bool IsStarted() const { return started; }

    // Waits until both directions' FIN frames were captured, stops, and returns every protocol byte the eDonkey
    // dissector finds on the port.
    QStringList StopAndReadProtocolBytes() { return StopAndReadField(QStringLiteral("edonkey.protocol")); }

    // Waits until `frames` frames were captured, then stops.
    void StopAfterFrames(int frames)
    {
        QByteArray lines;
        QDeadlineTimer deadline(20000);
        while (lines.count('\n') < frames && !deadline.hasExpired())
        {
            tshark.waitForReadyRead(200);
            lines += tshark.readAllStandardOutput();
        }
        EXPECT_GE(lines.count('\n'), frames) << "the capture missed frames";
        tshark.terminate();
        EXPECT_TRUE(tshark.waitForFinished(20000)) << (messages + tshark.readAllStandardError()).toStdString();
    }

    // The same for any field of the decoded frames, in frame order.
    QStringList StopAndReadField(const QString& field)
    {
        QByteArray flags;
        QDeadlineTimer deadline(20000);
        while (flags.count("1\n") < 2 && !deadline.hasExpired())
        {
            tshark.waitForReadyRead(200);
            flags += tshark.readAllStandardOutput();
        }
        EXPECT_GE(flags.count("1\n"), 2) << "the capture missed the end of the connection";
        tshark.terminate();
        EXPECT_TRUE(tshark.waitForFinished(20000)) << (messages + tshark.readAllStandardError()).toStdString();
        return ReadField(field);
    }

    // The capture so far (after a stop: all of it).
    QStringList ReadField(const QString& field, const QString& displayFilter = {}) const
    {
        return file.ReadField(field, displayFilter);
    }
    QStringList MalformedFrames() const { return file.MalformedFrames(); }
    const QString& Path() const { return file.Path(); }

private:
    CCaptureFile file;
    QProcess tshark;
    QByteArray messages;
    bool started = false;
};
