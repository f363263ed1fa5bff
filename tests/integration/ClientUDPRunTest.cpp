/*
 * Starts the real program and probes its client UDP port from outside, with the system's socket
 * list, a raw TCP peer and a UDP socket. One test follows a port test across both protocols until
 * the port closes on exit; the other occupies the port first.
 */
#include "../peers/sockets/RawPeer.h"
#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
bool IsUdpPortOpen(uint16_t port)
{
    // The colon and the trailing space delimit the number: port 467 searches for ":467 ", which
    // ":4672 " does not contain.
    return QString::fromLatin1(RunTool(QStringLiteral("ss"), {QStringLiteral("-uln")}))
        .contains(QStringLiteral(":%1 ").arg(port));
}

// The port-test service asks on a TCP connection, then sends its datagram to the client UDP port; the program
// answers the datagram on that connection.
TEST(ClientUDPRun, PortTestOfTheRunningProgramIsAnswered)
{
    COvrixProcess program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_TRUE(IsUdpPortOpen(program.UdpPort()));

    CRawPeer service(program.TcpPort());
    ASSERT_TRUE(service.IsConnected());
    ASSERT_TRUE(service.Send(0xC5, 0xFE, QByteArray(1, char(0x12))));
    CRawPeer::SPacket packet;
    ASSERT_TRUE(service.ReceiveOpcode(0xFE, packet));
    EXPECT_EQ(packet.payload, QByteArray(1, char(0x12)));
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    // The bytes repeat the protocol, opcode and payload sent over TCP; the answer is read from
    // `service`, which must still be connected.
    udp.writeDatagram(QByteArray::fromHex("c5fe12"), QHostAddress::LocalHost, program.UdpPort());
    ASSERT_TRUE(service.ReceiveOpcode(0xFE, packet));
    EXPECT_EQ(packet.protocol, 0xE3);
    EXPECT_EQ(packet.payload, QByteArray("1"));

    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_FALSE(IsUdpPortOpen(program.UdpPort()));
}

TEST(ClientUDPRun, TakenUDPPortIsReportedAndWithholdsTheReadyLine)
{
    QUdpSocket holder;
    // Port 0 lets the system pick a free port, which `holder` keeps until the test ends.
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0));
    COvrixProcess program;
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("UDPPort"), QString::number(holder.localPort()));
    ASSERT_TRUE(program.Start());
    EXPECT_TRUE(program.WaitForLogLine(
        QStringLiteral("Fatal Error: Unable to create socket on port %1").arg(holder.localPort())));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_FALSE(program.ReadLog().contains(COvrixProcess::READY_LINE));
}
} // namespace
