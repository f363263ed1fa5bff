/*
 * Feeds counted attempts and failures to a new locator for each case and reads its decision from
 * the captured log.
 */
#include "LogCapture.h"
#include "services/peercache/PeerCacheLocator.h"

#include <gtest/gtest.h>

TEST(PeerCacheLocatorTest, CacheDownloadsStopOnlyWhenMoreThanHalfOfOverTwentyFailed)
{
    struct SCase
    {
        uint32_t attempts;
        uint32_t failures;
        bool disabled;
    };
    // Whole-number quotients: 21 / 11 = 1 stops, 21 / 10 = 2 does not, and twenty attempts never do.
    const SCase cases[] = {{21, 11, true}, {21, 10, false}, {20, 20, false}, {40, 21, true}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.attempts << " attempts, " << c.failures << " failed");
        CLogCapture log;
        CPeerCacheLocator locator;
        for (uint32_t i = 0; i < c.attempts; ++i)
            locator.AddDownloadAttempt();
        // The failures follow all the attempts, so each is judged against the full count: of 40
        // attempts, 20 failures still give 2, and the 21st gives 1.
        for (uint32_t i = 0; i < c.failures; ++i)
            locator.AddFailedDownload();
        EXPECT_EQ(log.Contains(QStringLiteral("PeerCache fail value too high, disabling cache downloads")), c.disabled);
        EXPECT_FALSE(locator.IsCacheAvailable());
    }
}
