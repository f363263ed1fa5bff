/*
 * Checks how the program's start arguments are read, in three tables and one plain test. The first
 * table feeds whole argument lists to ParseCommandLine, the second sorts a single argument with
 * ClassifyArgument, and the third splits a pair of limits with ParseLimits. Each table row becomes
 * a test of its own, so a failing row does not hide the others. The last test covers argument
 * lists that AnswerInformationSwitches must leave alone. The tests share no state and may run in
 * any order.
 */
#include "app/CommandLine.h"

#include "TestNames.h"

#include <gtest/gtest.h>

namespace
{
// One argument list with the result expected of it. The list holds the arguments alone, without a
// program name in front.
struct SParseCase
{
    const char* what;
    QStringList arguments;
    bool ignoreInstances;
    bool autoStart;
    const char* argument;
};

class CommandLineParseTest : public ::testing::TestWithParam<SParseCase>
{
};

TEST_P(CommandLineParseTest, FindsSwitchesAndTheArgument)
{
    const SCommandLine commandLine = ParseCommandLine(GetParam().arguments);
    EXPECT_EQ(commandLine.ignoreInstances, GetParam().ignoreInstances);
    EXPECT_EQ(commandLine.autoStart, GetParam().autoStart);
    // QString compares null and empty as equal, so the rows with "" accept either when no argument
    // was found.
    EXPECT_EQ(commandLine.argument, QString::fromUtf8(GetParam().argument));
}

// A leading dash makes any word a switch, even "-" alone, while a slash does so for known names:
// "/autostart" sets a flag, but "/home/u/a.ovrixcollection" and "/?" come back as the argument. Of
// "-x status exit" the result is "status"; the later "exit" does not replace it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParseTest,
    ::testing::Values(SParseCase{"nothing", {}, false, false, ""},
                      SParseCase{"both switches in any case",
                                 {QStringLiteral("-IGNOREINSTANCES"), QStringLiteral("/autostart")},
                                 true,
                                 true,
                                 ""},
                      SParseCase{"slash form of ignore", {QStringLiteral("/IgnoreInstances")}, true, false, ""},
                      SParseCase{"first argument that is no switch",
                                 {QStringLiteral("-x"), QStringLiteral("status"), QStringLiteral("exit")},
                                 false,
                                 false,
                                 "status"},
                      SParseCase{"dash words are switches even when unknown",
                                 {QStringLiteral("--verbose"), QStringLiteral("-"), QStringLiteral("connect")},
                                 false,
                                 false,
                                 "connect"},
                      SParseCase{"absolute path is the argument",
                                 {QStringLiteral("/home/u/a.ovrixcollection")},
                                 false,
                                 false,
                                 "/home/u/a.ovrixcollection"},
                      SParseCase{
                          "question mark after slash is the help command", {QStringLiteral("/?")}, false, false, "/?"},
                      SParseCase{"switch after the argument still counts",
                                 {QStringLiteral("ed2k://|file|a|1|00000000000000000000000000000000|/"),
                                  QStringLiteral("-AutoStart")},
                                 false,
                                 true,
                                 "ed2k://|file|a|1|00000000000000000000000000000000|/"}),
    ByCaseDescription());

struct SKindCase
{
    const char* what;
    const char* argument;
    uint32_t kind;
};

class ArgumentKindTest : public ::testing::TestWithParam<SKindCase>
{
};

TEST_P(ArgumentKindTest, ClassifiesInTheOrderLinkCollectionCommand)
{
    EXPECT_EQ(ClassifyArgument(QString::fromUtf8(GetParam().argument)), GetParam().kind);
}

// Order matters where one text fits two kinds: the link naming a.ovrixcollection holds both marks
// and must stay a link. "://ed2k" has nothing before its scheme mark, so it falls through to the
// command.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentKindTest,
    ::testing::Values(SKindCase{"file link", "ed2k://|file|a|1|00000000000000000000000000000000|/", COPYDATA_LINK},
                      SKindCase{"any scheme", "x://y", COPYDATA_LINK},
                      SKindCase{"scheme mark at the very start", "://ed2k", COPYDATA_COMMAND},
                      SKindCase{"collection", "/tmp/a.ovrixcollection", COPYDATA_COLLECTION},
                      SKindCase{"collection mark anywhere", "a.ovrixcollection.old", COPYDATA_COLLECTION},
                      SKindCase{"collection mark in other case", "a.OvrixCollection", COPYDATA_COMMAND},
                      SKindCase{"link that names a collection", "ed2k://|file|a.ovrixcollection|1|0|/", COPYDATA_LINK},
                      SKindCase{"command", "status", COPYDATA_COMMAND}),
    ByCaseDescription());

// An empty optional means the limit was not given, which differs from a given 0. Rows that leave
// out the last field expect valid input.
struct SLimitsCase
{
    const char* what;
    const char* value;
    std::optional<uint16_t> upload;
    std::optional<uint16_t> download;
    bool valid = true;
};

class LimitsTest : public ::testing::TestWithParam<SLimitsCase>
{
};

TEST_P(LimitsTest, SplitsAtTheFirstComma)
{
    const SLimits limits = ParseLimits(QString::fromUtf8(GetParam().value));
    EXPECT_EQ(limits.upload, GetParam().upload);
    EXPECT_EQ(limits.download, GetParam().download);
    EXPECT_EQ(limits.valid, GetParam().valid);
}

// "1,2,3" splits into "1" and "2,3", and the number leading the second part gives 2. Numbers
// beyond 16 bits end at 65535 instead of wrapping: 70000 would otherwise turn into 4464. Invalid
// input still fills the fields, so "20,cd" gives 20 and 0, and valid has to be checked as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitsTest,
    ::testing::Values(SLimitsCase{"both", "20,50", 20, 50}, SLimitsCase{"upload and comma", "20,", 20, std::nullopt},
                      SLimitsCase{"upload alone", "20", 20, std::nullopt},
                      SLimitsCase{"leading comma sets only the download", ",50", std::nullopt, 50},
                      SLimitsCase{"second comma belongs to the download", "1,2,3", 1, 2},
                      SLimitsCase{"leading number with spaces and trailing text", " 15kb, 7 kb", 15, 7},
                      SLimitsCase{"no number is no limit", "abc", 0, std::nullopt, false},
                      SLimitsCase{"a part without a number spoils both", "20,cd", 20, 0, false},
                      SLimitsCase{"above the range is unlimited", "99999999999,70000", 65535, 65535},
                      SLimitsCase{"a minus sign spoils both", "-5,+6", 5, 6, false},
                      SLimitsCase{"plus sign is taken", "+5", 5, std::nullopt}),
    ByCaseDescription());

// An empty optional tells that there was nothing to answer, here for no arguments and for "-help"
// followed by a command.
TEST(InformationSwitches, OtherCommandLinesAreNotAnswered)
{
    EXPECT_FALSE(AnswerInformationSwitches({}).has_value());
    EXPECT_FALSE(AnswerInformationSwitches({QStringLiteral("-help"), QStringLiteral("status")}).has_value());
}
} // namespace
