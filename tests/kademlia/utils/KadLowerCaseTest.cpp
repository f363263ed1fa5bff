#include "kademlia/utils/KadLowerCase.h"
#include "TestTools.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using Kademlia::KadLowerCase;

// Python's own Unicode data: the lower-case form of every character of the Basic Multilingual Plane, or -1 where
// it is longer than one character (Python folds by the full mapping there; the table keeps the simple one).
std::vector<int> PythonLowerCase()
{
    const QByteArray script = "import sys\n"
                              "out = []\n"
                              "for c in range(0x10000):\n"
                              "    if 0xD800 <= c <= 0xDFFF:\n"
                              "        out.append(str(c))\n"
                              "        continue\n"
                              "    low = chr(c).lower()\n"
                              "    out.append(str(ord(low)) if len(low) == 1 else '-1')\n"
                              "sys.stdout.write(' '.join(out))\n";
    const QByteArray output = RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    std::vector<int> map;
    for (const QByteArray& item : output.split(' '))
        map.push_back(item.toInt());
    return map;
}

TEST(KadLowerCase, AgreesWithPythonOverTheBasicPlane)
{
    ASSERT_TRUE(Kademlia::InitKadLowerCaseMap());
    const std::vector<int> python = PythonLowerCase();
    ASSERT_EQ(python.size(), 65536u);
    // Where the two differ on purpose: capital I with dot above folds to plain i in the simple mapping.
    const std::map<int, int> recorded = {{0x0130, 0x0069}};
    std::map<int, int> differing;
    for (int c = 0; c < 65536; ++c)
        if (python[size_t(c)] != int(KadLowerCase(char16_t(c))))
            differing[c] = KadLowerCase(char16_t(c));
    EXPECT_EQ(differing, recorded);
}

TEST(KadLowerCase, FoldsAndComparesTexts)
{
    QString text = QStringLiteral(u"ÄBC Straße ΣΊΣΥΦΟΣ İ");
    Kademlia::KadTagStrMakeLower(text);
    EXPECT_EQ(text, QStringLiteral(u"äbc straße σίσυφοσ i"));

    struct SCompare
    {
        QString a;
        QString b;
        int sign;
    };
    const SCompare cases[] = {
        {QStringLiteral(u"ÄBC"), QStringLiteral(u"äbc"), 0}, {QStringLiteral(""), QStringLiteral(""), 0},
        {QStringLiteral("abc"), QStringLiteral("ABD"), -1},  {QStringLiteral("ab"), QStringLiteral("abc"), -1},
        {QStringLiteral("ABC"), QStringLiteral("ab"), 1},
    };
    for (const SCompare& c : cases)
    {
        const int result = Kademlia::KadTagStrCompareNoCase(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a.toStdString() << " / " << c.b.toStdString();
    }
    EXPECT_EQ(Kademlia::KadTagStrCompareNoCase(QStringLiteral("abc"), QStringLiteral("ABD")), 'c' - 'd');
}
} // namespace
