#include "TestPaths.h"
#include "KadLab.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace
{
const QString KADNODE = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/kadnode.py");

// What the program answers a bootstrap request from a tool address with, decoded by the independent test node.
QJsonObject BootstrapAnswer(const CKadLab& lab, int node, int tool)
{
    const QStringList launcher = lab.Launcher();
    const SKadLabContact to = lab.Contact(node);
    const QByteArray output =
        RunTool(launcher.first(),
                launcher.mid(1) + QStringList{QStringLiteral("/usr/bin/python3"), KADNODE, "bootstrap", "--bind",
                                              CKadLab::ToolAddress(tool) + ":4900", "--to",
                                              QStringLiteral("%1:%2").arg(to.address).arg(to.udpPort), "--wait", "3"});
    for (const QByteArray& line : output.split('\n'))
    {
        const QJsonObject decoded = QJsonDocument::fromJson(line).object();
        if (decoded["dir"].toString() == u"in" && decoded["name"].toString() == u"KADEMLIA2_BOOTSTRAP_RES")
            return decoded["fields"].toObject();
    }
    return {};
}

// Three lab programs, two of them in one /24, start with the IDs the test chose and every other one as a contact:
// each answers with its own ID and hands out the others with the addresses and ports the lab gave them.
TEST(KademliaLabRun, ProgramsStartWithTheirIdsAndEachOtherAsContacts)
{
    CKadLab lab({QStringLiteral("11111111222222223333333344444444"), QStringLiteral("8000000000000000000000000000000f"),
                 QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00")},
                2);
    if (!lab.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    EXPECT_EQ(lab.Address(0), QStringLiteral("198.18.1.1"));
    EXPECT_EQ(lab.Address(1), QStringLiteral("198.18.1.2"));
    EXPECT_EQ(lab.Address(2), QStringLiteral("198.18.2.1"));
    EXPECT_EQ(CKadLab::LabAddress(300), QStringLiteral("198.19.45.1"));
    ASSERT_TRUE(lab.StartAll()) << lab.Logs().toStdString();

    for (int node = 0; node < lab.Size(); ++node)
    {
        const QJsonObject answer = BootstrapAnswer(lab, node, node);
        ASSERT_FALSE(answer.isEmpty()) << node << lab.Logs().toStdString();
        EXPECT_EQ(answer["id"].toString().toLower(), lab.Id(node));
        EXPECT_EQ(answer["tcp_port"].toInt(), lab.Program(node).TcpPort());
        QStringList handedOut;
        for (const QJsonValue& contact : answer["contacts"].toArray())
            handedOut.append(QStringLiteral("%1 %2:%3")
                                 .arg(contact["id"].toString().toLower(), contact["ip"].toString())
                                 .arg(contact["udp_port"].toInt()));
        QStringList expected;
        for (int other = 0; other < lab.Size(); ++other)
            if (other != node)
                expected.append(QStringLiteral("%1 %2:%3")
                                    .arg(lab.Id(other), lab.Address(other))
                                    .arg(lab.Program(other).UdpPort()));
        handedOut.sort();
        expected.sort();
        EXPECT_EQ(handedOut, expected) << node;
    }
    EXPECT_TRUE(lab.StopAll()) << lab.Logs().toStdString();
}
} // namespace
