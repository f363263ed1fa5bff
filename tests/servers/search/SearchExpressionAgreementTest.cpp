/*
 * Checks the search expression parser against an independent one in Python. The script generates
 * expressions from a seed and encodes them, one answer per line; OurAnswer turns each of the same
 * lines into an answer of the same form, and the two are compared as bytes. The whole comparison
 * runs once with and once without large file support, as that can change the packet.
 */
#include "TestPaths.h"
#include "TestTools.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "servers/search/SearchExpressionParser.h"
#include "servers/search/SearchPacket.h"
#include "servers/search/SearchParameters.h"

#include <gtest/gtest.h>

namespace
{
// A second parser, written apart from ours from the same grammar (Debian's python3-lark, so the system Python).
const QString PYTHON = QStringLiteral("/usr/bin/python3");
const QString OTHER_PARSER = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/search_expr.py");

// What a server receives for the text, as the other parser prints it: "ok <hex>" or "error <last message>".
QByteArray OurAnswer(const QByteArray& expression, bool largeFiles)
{
    SearchParameters record;
    record.expression = QString::fromUtf8(expression);
    record.searchType = SearchTypeEd2kServer;
    CSafeMemFile body(100);
    QString error;
    if (BuildSearchPacket(record, body, largeFiles, nullptr, &error))
        return "ok " + QByteArray(reinterpret_cast<const char*>(body.GetBuffer()), qsizetype(body.GetLength())).toHex();
    if (error.isEmpty())
    {
        // An empty text is never sent; what the parser says of it is compared instead.
        ParserErrors().clear();
        // Input, parse and reset belong together: the scanner is shared by the process and must
        // not carry this text into the next expression.
        SetSearchExpressionInput(record.expression);
        ParseSearchExpression();
        ResetSearchExpressionScanner();
    }
    // The last entry is the most specific one, as a general "syntax error" comes before it.
    return "error " + (ParserErrors().isEmpty() ? QByteArray("General error") : ParserErrors().back().toUtf8());
}

class SearchExpressionAgreementTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { CPreferenceStore::SetDefaults(); }
};

TEST_P(SearchExpressionAgreementTest, BothParsersSendTheSameBytesOrNameTheSameError)
{
    const bool largeFiles = GetParam();
    // The seed is handed to the generator and named in the failure text, so a failing run can be
    // repeated.
    for (const char* seed : {"37", "4124"})
    {
        const QByteArray expressions =
            RunTool(PYTHON, {OTHER_PARSER, QStringLiteral("generate"), QStringLiteral("--count"),
                             QStringLiteral("2000"), QStringLiteral("--seed"), QString::fromLatin1(seed)});
        const QList<QByteArray> lines = expressions.split('\n');
        QStringList encodeArguments = {OTHER_PARSER, QStringLiteral("encode")};
        if (!largeFiles)
            encodeArguments << QStringLiteral("--no-large-files");
        const QList<QByteArray> theirs = RunTool(PYTHON, encodeArguments, expressions, 120000).split('\n');
        // Keeps theirs[i] in range below. With a line feed at the end, 2000 expressions split into
        // 2001 items, the last one empty.
        ASSERT_GE(theirs.size(), lines.size() - 1);
        int compared = 0;
        int disagreements = 0;
        for (qsizetype i = 0; i < lines.size(); ++i)
        {
            // Only the empty item after the final line feed is skipped; an empty expression in the
            // middle is compared.
            if (lines[i].isEmpty() && i == lines.size() - 1)
                break;
            const QByteArray ours = OurAnswer(lines[i], largeFiles);
            ++compared;
            // Every disagreement is counted, but only the first ten are printed.
            if (ours != theirs[i] && ++disagreements <= 10)
                ADD_FAILURE() << "expression: " << lines[i].toStdString() << "\n ours:   " << ours.toStdString()
                              << "\n theirs: " << theirs[i].toStdString();
        }
        EXPECT_EQ(disagreements, 0) << "of " << compared << " expressions, seed " << seed;
        EXPECT_GE(compared, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SearchExpressionAgreementTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& run)
                         { return run.param ? std::string("WithLargeFiles") : std::string("WithoutLargeFiles"); });
} // namespace
