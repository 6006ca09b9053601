// Recipient groups named in recipient lists.
#include "recipient_groups.h"

#include <gtest/gtest.h>

namespace
{

RecipientGroups example()
{
    RecipientGroups groups;
    groups.add("oncall", {"+4911", "+4922"});
    groups.add("shift2", {"+4933,+4922", "@oncall"}); // an entry may list several numbers
    groups.add("empty", {});
    return groups;
}

TEST(RecipientGroups, ExpandTable)
{
    const RecipientGroups groups = example();
    struct Case {
        const char *list;
        Recipients expected;
    } const cases[] = {
        {"@oncall", {"+4911", "+4922"}},
        {"+4900,@oncall", {"+4900", "+4911", "+4922"}},
        // one SMS per person, whichever way the person is named
        {"@oncall,@shift2", {"+4911", "+4922", "+4933"}},
        {"+4922,@oncall", {"+4922", "+4911"}},
        {"@nobody,+4900", {"+4900"}},
        {"@empty", {}},
        {"@", {}},
        {"@Oncall", {}},  // names are compared exactly
        {"@oncall ", {}}, // as are the blanks in them
        {",,@oncall,,", {"+4911", "+4922"}},
        // without a group a list is split as always, repeats included
        {"+4911,+4911, +4922", {"+4911", "+4911", " +4922"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(groups.expand(c.list), c.expected) << c.list;
}

TEST(RecipientGroups, GroupsHoldNumbersOnly)
{
    const RecipientGroups groups = example();
    const Recipients *shift2 = groups.find("shift2");
    ASSERT_NE(shift2, nullptr);
    EXPECT_EQ(*shift2, (Recipients{"+4933", "+4922"}));
    EXPECT_EQ(groups.find("nobody"), nullptr);
}

TEST(RecipientGroups, References)
{
    EXPECT_EQ(group_references("+4911,@oncall,,@x,@"),
              (std::vector<std::string>{"oncall", "x", ""}));
    EXPECT_TRUE(group_references("+4911").empty());
}

} // namespace
