/*
 * Cuts the list to kRecipientListChars characters before daemonkit splits it into items.
 */
#include "recipients.h"

#include "daemonkit/config_map.h"

Recipients split_recipients(std::string_view list)
{
    Recipients recipients;
    daemonkit::split_items(list.substr(0, kRecipientListChars), recipients);
    return recipients;
}
