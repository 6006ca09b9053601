// Digest texts: held count, span, most recent alerts first, fitted into the
// configured number of SMS parts.
#include "daemonkit/gsm_text.h"
#include "protection/digest_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

using daemonkit::fits_sms;
using daemonkit::sms_capacity;
using daemonkit::sms_length;
using daemonkit::SmsLength;

// 2024-03-01 14:05:09 UTC.
constexpr int64_t kBase = 1709301909000;

// Forces the process time zone to UTC for each test so the clock times in digests are fixed, then
// restores whatever was there before.
class DigestTextTest : public testing::Test
{
  protected:
    DigestTextTest()
    {
        const char *tz = std::getenv("TZ");
        saved_tz_ = tz ? tz : "";
        // Keeps unset apart from empty, because an unset TZ and an empty one are restored
        // differently.
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        // tzset makes the C time functions read the changed TZ.
        tzset();
    }
    ~DigestTextTest() override
    {
        // A TZ that was unset before is removed again rather than set to an empty string.
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(DigestTextTest, ListsTheMostRecentFirst)
{
    HeldAlerts held(8);
    held.add(kBase, "ioa 100", "Breaker Q1 closed");
    EXPECT_EQ(format_digest(held, 1),
              "Digest: 1 alert 14:05:09: 14:05:09 ioa 100 Breaker Q1 closed.");
    // kBase plus 1000 ms is 14:05:10.
    held.add(kBase + 1000, "PLC-1/Temperature", "85 High");
    // kBase plus 62000 ms is 14:06:11; with an empty status the entry ends at its label, so no
    // space comes before the semicolon.
    held.add(kBase + 62000, "ioa 101", "");
    EXPECT_EQ(format_digest(held, 1),
              "Digest: 3 alerts 14:05:09-14:06:11: 14:06:11 ioa 101; 14:05:10 "
              "PLC-1/Temperature 85 High; 14:05:09 ioa 100 Breaker Q1 closed.");
}

TEST_F(DigestTextTest, FillsOnePartToItsLimitAndCountsTheRest)
{
    HeldAlerts held(8);
    for (int i = 0; i < 19; ++i)
        held.add(kBase + i * 1000, "ioa " + std::to_string(100 + i), "Breaker open");
    // The last alert added is the longest one and is listed first, so the fitting starts with the
    // widest entry.
    held.add(kBase + 19000, "ioa 119", "Breaker open, tripped by relay");
    const std::string text = format_digest(held, 1);
    // Three entries make exactly 160 septets; a fourth would need 191.
    EXPECT_EQ(text, "Digest: 20 alerts 14:05:09-14:05:28: 14:05:28 ioa 119 Breaker open, tripped "
                    "by relay; 14:05:27 ioa 118 Breaker open; 14:05:26 ioa 117 Breaker open; and "
                    "17 more.");
    // 160 septets is exactly what one GSM part holds.
    EXPECT_EQ(sms_length(text).units, 160u);
}

TEST_F(DigestTextTest, FitsEveryPartCountAndKeepsTheCount)
{
    // Only 56 alerts are kept for listing, yet count() still reaches 1000, so the "and N more"
    // figure has to cover alerts that were dropped.
    HeldAlerts held(56);
    for (int i = 0; i < 1000; ++i)
        held.add(kBase + i, "ioa " + std::to_string(i % 50), i % 2 ? "Isolator {open}" : "closed");
    for (unsigned parts = 1; parts <= 7; ++parts) {
        const std::string text = format_digest(held, parts);
        const SmsLength length = sms_length(text);
        EXPECT_FALSE(length.ucs2);
        EXPECT_LE(length.units, sms_capacity(parts, false)) << parts;
        // Filling must leave fewer than 40 units unused in every part count.
        EXPECT_GT(length.units, sms_capacity(parts, false) - 40) << parts << ": room left";
        // shown + "and N more" = 1000
        std::size_t shown = 0;
        // Each listed entry has exactly one " ioa " after its time, so counting occurrences counts
        // the entries shown.
        for (std::size_t at = text.find(" ioa "); at != std::string::npos;
             at = text.find(" ioa ", at + 1))
            ++shown;
        const std::size_t more = text.find("; and ");
        ASSERT_NE(more, std::string::npos) << parts;
        // Adding 6 skips "; and " to reach the number; shown plus that number must equal the full
        // count.
        EXPECT_EQ(shown + std::stoul(text.substr(more + 6)), 1000u) << text;
    }
}

// The Cyrillic status forces UCS-2, where one part holds 70 units, not 160.
TEST_F(DigestTextTest, NonGsmTextUsesTheUcs2Limit)
{
    HeldAlerts held(8);
    for (int i = 0; i < 2; ++i)
        held.add(kBase + i * 1000, "ioa 7", "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB"); // Выкл
    const std::string text = format_digest(held, 1);
    // 68 UCS-2 units; both entries would need 77 (in GSM they would fit).
    EXPECT_EQ(text, "Digest: 2 alerts 14:05:09-14:05:10: 14:05:10 ioa 7 "
                    "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB; and 1 more.");
    EXPECT_TRUE(sms_length(text).ucs2);
    EXPECT_EQ(format_digest(held, 2), "Digest: 2 alerts 14:05:09-14:05:10: 14:05:10 ioa 7 "
                                      "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB; 14:05:09 ioa 7 "
                                      "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB.");
}

TEST_F(DigestTextTest, AnOverlongEntryIsShortenedOnACharacterBoundary)
{
    HeldAlerts held(8);
    // 64 bytes (the most a label keeps), 60 characters; ö is one septet.
    const std::string status = std::string(56, 'x') + "\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6";
    held.add(kBase, std::string(64, 'p'), status);
    // Whole, the entry would need 161 septets: its last character goes.
    const std::string text = format_digest(held, 1);
    EXPECT_EQ(sms_length(text).units, 160u) << text;
    EXPECT_FALSE(sms_length(text).ucs2) << "no character was cut in half";
    EXPECT_EQ(text.rfind("Digest: 1 alert 14:05:09: 14:05:09 " + std::string(64, 'p') + " xxx", 0),
              0u);
    // The last 8 bytes are one x, three ö of 2 bytes each and the closing period: one ö was
    // dropped whole.
    EXPECT_EQ(text.substr(text.size() - 8), "x\xC3\xB6\xC3\xB6\xC3\xB6.");
}

// A shortened entry ends at a word boundary when there is one in the last
// third of what fits, else it is cut between characters.
TEST_F(DigestTextTest, AShortenedEntryEndsAtAWordBoundary)
{
    // Worked room: the 36-unit header, "14:05:10 q " (11) and "; and 1 more." (13) add up to 60 of
    // 70, which leaves 10 units for the status.
    const struct {
        const char *name;
        std::string status;
        std::string shown; // what of the status the digest shows
    } cases[] = {
        // "Выкл Q1 отключён": UCS-2, 70 units for the whole digest, of which
        // the entry gets 21.
        {"words in UCS-2",
         "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB Q1 \xD0\xBE\xD1\x82\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"
         "\xD1\x91\xD0\xBD",
         "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB Q1"},
        // One long word: nothing to go back to.
        {"no word boundary late enough", "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB" + std::string(20, 'x'),
         "\xD0\x92\xD1\x8B\xD0\xBA\xD0\xBB" + std::string(6, 'x')},
    };
    // Each case holds two identical alerts, so only the newer one fits and the older one is
    // counted in "and 1 more".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldAlerts held(8);
        held.add(kBase, "q", c.status);
        held.add(kBase + 1000, "q", c.status);
        const std::string text = format_digest(held, 1);
        EXPECT_TRUE(fits_sms(text, 1)) << text;
        EXPECT_EQ(text,
                  "Digest: 2 alerts 14:05:09-14:05:10: 14:05:10 q " + c.shown + "; and 1 more.");
    }
}

TEST_F(DigestTextTest, SpanAcrossMidnightCarriesDates)
{
    HeldAlerts held(8);
    // Two seconds later is 00:00:01 on the next day, so both ends of the span carry month and day
    // while the entry times stay hh:mm:ss.
    const int64_t late = 1709337599000; // 2024-03-01 23:59:59
    held.add(late, "ioa 1", "a");
    held.add(late + 2000, "ioa 1", "b");
    EXPECT_EQ(format_digest(held, 1),
              "Digest: 2 alerts 03-01 23:59:59-03-02 00:00:01: 00:00:01 ioa 1 b; "
              "23:59:59 ioa 1 a.");
}

TEST_F(DigestTextTest, HeldAlertsKeepCountSpanAndRecentOnes)
{
    HeldAlerts held(2);
    held.add(kBase + 5000, "p", "a");
    // first_ms is the earliest timestamp, not the first one added.
    held.add(kBase, "p", "b"); // the other thread's alert, received earlier
    held.add(kBase + 9000, "p", "c");
    EXPECT_EQ(held.count(), 3u);
    EXPECT_EQ(held.first_ms(), kBase);
    EXPECT_EQ(held.last_ms(), kBase + 9000);
    ASSERT_EQ(held.recent().size(), 2u);
    // With room for two, the alert dropped is the first one added ("a"), even though its time is
    // later than b's: recent alerts are kept in arrival order.
    EXPECT_EQ(held.recent().front().status, "b");
    // A 100-byte point and a 72-byte status (ö plus 70 y) are both cut to kLabelBytes.
    held.add(kBase, std::string(100, 'x'), "\xC3\xB6" + std::string(70, 'y'));
    EXPECT_EQ(held.recent().back().point.size(), HeldAlerts::kLabelBytes);
    EXPECT_EQ(held.recent().back().status.size(), HeldAlerts::kLabelBytes);
    // clear() resets both the count and the recent list.
    held.clear();
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(held.recent().empty());
}

} // namespace
