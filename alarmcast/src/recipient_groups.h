// Recipient groups: `config recipient_group 'oncall'` with `list number`
// entries, named in any recipient list as "@oncall" beside plain numbers.
// Built once from the configuration and only read afterwards, on any
// thread.
#pragma once

#include "recipients.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

class RecipientGroups
{
  public:
    // Adds the numbers of `members` (each entry a recipient list) to group
    // `name`; entries that name a group ("@x") are not taken: groups hold
    // numbers only.
    void add(const std::string &name, const std::vector<std::string> &members);

    // The numbers of group `name`; null when there is no such group.
    const Recipients *find(std::string_view name) const;

    // The recipients of `list`: split_recipients, with every "@name" item
    // replaced by the numbers of that group (an unknown group by none). With
    // a group in the list, a number already taken is not taken again, so a
    // person in two groups of one alert gets one SMS; a list without a group
    // is split exactly as before.
    Recipients expand(std::string_view list) const;

    const std::map<std::string, Recipients, std::less<>> &all() const { return groups_; }

  private:
    std::map<std::string, Recipients, std::less<>> groups_;
};

// The group names that `list` refers to ("@name" items, without the '@'),
// in list order.
std::vector<std::string> group_references(std::string_view list);

// The start-up listing of the groups: "\nRecipient group NAME: N1,N2\n" each.
std::string groups_listing(const RecipientGroups &groups);
