#include "recipients.h"

Recipients split_recipients(std::string_view list)
{
    list = list.substr(0, kRecipientListChars);
    Recipients recipients;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (!item.empty())
            recipients.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return recipients;
}
