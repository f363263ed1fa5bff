/*
 * Hands server links to a running program by launching it again, then checks its log and the
 * server.met saved at the exit. A small reader turns that file into a map of names, so the
 * comparison depends neither on the order of the entries nor on their other tags. It still has to
 * step over each tag by its exact size, since one wrong width would shift all that follows.
 */
#include "integration/OvrixProcess.h"
#include "servers/catalog/ServerMetBytes.h"

#include <QDataStream>
#include <QMap>

#include <gtest/gtest.h>

using namespace ServerMetBytes;

namespace
{
// server.met as its table lays it out: header 0xE0, count, then per entry IP, port and tags; only the name tag (id
// 0x01) is kept, in a map by "a.b.c.d:port".
QMap<QString, QString> ReadServerNames(const QByteArray& bytes)
{
    QMap<QString, QString> names;
    QDataStream in(bytes);
    // QDataStream reads big-endian by default; a count of 1 would then come out as 16777216.
    in.setByteOrder(QDataStream::LittleEndian);
    quint8 header = 0;
    quint32 count = 0;
    in >> header >> count;
    // An empty file ends here as well, since the failed read leaves the header at 0.
    if (header != 0xE0)
        return names;
    // The status check ends the loop on a truncated file, whatever the count claims.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
    {
        quint32 ip = 0;
        quint16 port = 0;
        quint32 tags = 0;
        in >> ip >> port >> tags;
        // The lowest byte is the first part of the address: 0x03020150 gives 80.1.2.3.
        const QString key = QStringLiteral("%1.%2.%3.%4:%5")
                                .arg(ip & 0xFF).arg((ip >> 8) & 0xFF).arg((ip >> 16) & 0xFF).arg(ip >> 24).arg(port);
        for (quint32 t = 0; t < tags; ++t)
        {
            quint8 type = 0;
            quint8 id = 0;
            in >> type;
            // The high bit of the type says that a one-byte id follows; without it a 16-bit length
            // and a name do.
            if (type & 0x80)
                in >> id;
            else
            {
                quint16 nameLength = 0;
                in >> nameLength;
                QByteArray name(nameLength, Qt::Uninitialized);
                in.readRawData(name.data(), nameLength);
                id = nameLength == 1 ? quint8(name[0]) : 0;
            }
            type &= 0x7F;
            if (type == 2)
            {
                quint16 length = 0;
                in >> length;
                QByteArray text(length, Qt::Uninitialized);
                in.readRawData(text.data(), length);
                if (id == 0x01)
                    names[key] = QString::fromUtf8(text);
            }
            else if (type >= 0x11 && type <= 0x20)
            {
                // These types carry the text length themselves: 0x15 means 5 bytes, with no length
                // field.
                QByteArray text(type - 0x10, Qt::Uninitialized);
                in.readRawData(text.data(), text.size());
                if (id == 0x01)
                    names[key] = QString::fromUtf8(text);
            }
            else
            {
                // Value widths in bytes by type number, such as 4 for type 3, 2 for type 8 and 1
                // for type 9; type 2 was handled above.
                const int sizes[] = {0, 16, 0, 4, 4, 0, 0, 0, 2, 1, 0, 8};
                in.skipRawData(type < 12 ? sizes[type] : 0);
            }
        }
    }
    return names;
}
} // namespace

// A server link handed to the running copy takes the road of the server window's Add, without any window: logged,
// listed and in server.met after the exit; handed over again, the listed server keeps its name.
TEST(ServerLinkRun, HandedOverServerLinkIsAddedOnce)
{
    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("server.met"),
                            MetFile(0xE0, 1, {Entry(Address(81, 4, 5, 6), 4242, {StrTag(0x01, "Named by me")})}));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady()) << program.StandardError().toStdString();
    EXPECT_EQ(program.RunAgain({QStringLiteral("ed2k://|server|80.1.2.3|4661|/")}), 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Server added: Server 80.1.2.3:4661")))
        << program.ReadLog().toStdString();
    EXPECT_EQ(program.RunAgain({QStringLiteral("ed2k://|server|81.4.5.6|4242|/")}), 0);
    // A link without a port: the second launch still ends with 0, so a refusal shows only in the
    // running copy's log.
    EXPECT_EQ(program.RunAgain({QStringLiteral("ed2k://|server|80.1.2.3|/")}), 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Could not add link")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    ASSERT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();

    const QMap<QString, QString> names = ReadServerNames(program.ReadConfigFile(QStringLiteral("server.met")));
    // Comparing the whole map also catches a server too many, not just a wrong name.
    EXPECT_EQ(names, (QMap<QString, QString>{{QStringLiteral("81.4.5.6:4242"), QStringLiteral("Named by me")},
                                             {QStringLiteral("80.1.2.3:4661"), QStringLiteral("Server 80.1.2.3:4661")}}));
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("Server added:")), 1);
}
