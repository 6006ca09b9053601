/*
 * Stores groups as number lists keyed by name and expands recipient lists by replacing "@name"
 * items with those numbers. Duplicates are dropped only when a group appears in the list.
 * group_references and groups_listing read lists and groups without changing them.
 */
#include "recipient_groups.h"

#include <algorithm>

namespace
{

bool names_group(const std::string &item)
{
    return !item.empty() && item[0] == '@';
}

} // namespace

void RecipientGroups::add(const std::string &name, const std::vector<std::string> &members)
{
    // operator[] creates the group even when no entry yields a number, so find() then returns an
    // empty list instead of null.
    Recipients &numbers = groups_[name];
    for (const std::string &entry : members)
        for (std::string &number : split_recipients(entry))
            if (!names_group(number))
                numbers.push_back(std::move(number));
}

const Recipients *RecipientGroups::find(std::string_view name) const
{
    const auto found = groups_.find(name);
    return found == groups_.end() ? nullptr : &found->second;
}

Recipients RecipientGroups::expand(std::string_view list) const
{
    Recipients items = split_recipients(list);
    // With no group item, the split list is returned as it is, duplicates included.
    if (std::none_of(items.begin(), items.end(), names_group))
        return items;
    Recipients numbers;
    // A linear search keeps first-seen order; for example, "+4911,@oncall" with oncall =
    // +4911,+4922 gives +4911,+4922.
    const auto take = [&numbers](const std::string &number) {
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            numbers.push_back(number);
    };
    for (const std::string &item : items) {
        if (!names_group(item)) {
            take(item);
        } else if (const Recipients *group = find(std::string_view(item).substr(1))) {
            for (const std::string &number : *group)
                take(number);
        }
    }
    return numbers;
}

std::vector<std::string> group_references(std::string_view list)
{
    std::vector<std::string> names;
    for (const std::string &item : split_recipients(list))
        if (names_group(item))
            names.push_back(item.substr(1));
    return names;
}

std::string groups_listing(const RecipientGroups &groups)
{
    std::string listing;
    for (const auto &[name, numbers] : groups.all()) {
        listing += "\nRecipient group " + name + ":";
        for (std::size_t i = 0; i < numbers.size(); ++i)
            listing += (i ? "," : " ") + numbers[i];
        listing += "\n";
    }
    return listing;
}
