// What smstools3's smsd makes of the numbers the spool files name, read back
// from the PDUs it logs in testing mode: the reason a national number is
// warned about at load (smsd sends "0176..." as the international
// "+0176...", which reaches nobody).
#include "spool/spool_writer.h"

#include "process.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

namespace
{

using testsupport::Child;
using testsupport::read_file;
using testsupport::TempDir;

// A harness starts smsd with two modems in a temporary folder. One spool file is written to a
// national number and one to an international number. The PDUs smsd logs are then read back.
TEST(SmsdNumbers, ANationalNumberGoesOutAsAnInternationalOne)
{
    // The test is skipped, not failed, when the smsd binary is not executable here.
    if (access(SMSD_BIN, X_OK) != 0)
        GTEST_SKIP() << SMSD_BIN << " is not installed (Debian package smstools)";
    TempDir dir("smsd-numbers");
    const std::string smsd = dir.file("smsd"), out = dir.file("harness.out");
    Child start({SMSD_HARNESS, "start", smsd, "--modems", "2"}, {}, out, out, false);
    ASSERT_EQ(start.wait(30000), 0) << read_file(out);
    // The destructor stops smsd even when a later ASSERT leaves the test early.
    struct StopSmsd {
        std::string folder, out;
        ~StopSmsd() { Child({SMSD_HARNESS, "stop", folder}, {}, out, out, false).wait(20000); }
    } stop_smsd{smsd, out};

    int error = 0;
    const std::string prefix = smsd + "/outgoing/send_sms";
    ASSERT_EQ(write_spool_file(prefix.c_str(), "017612345678", "national", error),
              SpoolResult::written);
    ASSERT_EQ(write_spool_file(prefix.c_str(), "+4917612345678", "international", error),
              SpoolResult::written);

    // Each logged line is the number and the text, separated by a TAB. The national number is
    // expected with a "+" put in front.
    const std::set<std::string> expected = {"+017612345678\tnational",
                                            "+4917612345678\tinternational"};
    std::set<std::string> encoded;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            const std::string pdus = dir.file("pdus.out");
            Child({SMSD_HARNESS, "pdus", smsd}, {}, pdus, pdus, false).wait(10000);
            encoded.clear();
            const std::string text = read_file(pdus);
            // Only lines ended by a line feed are taken, so a half-written last line is ignored.
            // The set drops repeated lines.
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
                 at = end + 1)
                encoded.insert(text.substr(at, end - at));
            // The poll ends once two distinct lines exist; the exact set is compared afterwards,
            // so a wrong encoding still fails.
            return encoded.size() >= expected.size();
        },
        60000))
        << read_file(smsd + "/smsd.log");
    // Comparing whole sets fails on a missing, extra or differently encoded line.
    EXPECT_EQ(encoded, expected);
}

} // namespace
