#include "protection/digest_text.h"

#include "daemonkit/gsm_text.h"

#include "daemonkit/console.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

using daemonkit::fits_sms;
using daemonkit::utf8_prefix_length;

namespace
{

struct tm local_time(int64_t wall_ms)
{
    const time_t seconds = static_cast<time_t>(wall_ms / 1000);
    struct tm local {
    };
    if (!localtime_r(&seconds, &local))
        local = {};
    return local;
}

std::string format_time(const struct tm &local, const char *format)
{
    char text[32];
    if (strftime(text, sizeof text, format, &local) == 0)
        return {};
    return text;
}

std::string span_text(int64_t first_ms, int64_t last_ms)
{
    const struct tm first = local_time(first_ms);
    const struct tm last = local_time(last_ms);
    const bool same_day = first.tm_year == last.tm_year && first.tm_yday == last.tm_yday;
    const char *format = same_day ? "%H:%M:%S" : "%m-%d %H:%M:%S";
    std::string text = format_time(first, format);
    const std::string end = format_time(last, format);
    if (end != text)
        text += "-" + end;
    return text;
}

std::string entry_text(const HeldAlert &alert)
{
    std::string text = format_time(local_time(alert.wall_ms), "%H:%M:%S");
    text += " " + alert.point;
    if (!alert.status.empty())
        text += " " + alert.status;
    return text;
}

// Header, then `shown` entries, then the count of the others.
std::string compose(const std::string &header, const std::vector<std::string> &entries,
                    std::size_t shown, uint64_t total)
{
    std::string text = header;
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? ": " : "; ") + entries[i];
    if (shown > 0 && total > shown) {
        char more[40];
        snprintf(more, sizeof more, "; and %" PRIu64 " more", total - shown);
        text += more;
    }
    return text + ".";
}

// `kept`, a cut prefix of `whole`, ended at the last word boundary in its
// last third, so that a reader does not see half a word; as it is when the
// cut is at a boundary already or there is none that late.
std::string at_word_boundary(const std::string &kept, const std::string &whole)
{
    if (kept.size() >= whole.size() || whole[kept.size()] == ' ')
        return kept;
    const std::size_t space = kept.rfind(' ');
    if (space == std::string::npos || space < kept.size() - kept.size() / 3)
        return kept;
    std::string cut = kept.substr(0, space);
    while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
    return cut;
}

// Cuts `entry` (character by character from its end, then back to a word
// boundary) until the text with it alone fits; returns false when not even
// its time fits.
bool shorten_to_fit(const std::string &header, std::string &entry, uint64_t total, unsigned parts)
{
    std::vector<std::string> one{entry};
    while (!one[0].empty()) {
        if (fits_sms(compose(header, one, 1, total), parts)) {
            entry = at_word_boundary(one[0], entry);
            return true;
        }
        one[0].resize(utf8_prefix_length(one[0], one[0].size() - 1));
        while (!one[0].empty() && one[0].back() == ' ')
            one[0].pop_back();
    }
    return false;
}

} // namespace

HeldAlerts::HeldAlerts(std::size_t recent_kept) : recent_kept_(recent_kept > 0 ? recent_kept : 1) {}

void HeldAlerts::add(int64_t wall_ms, std::string_view point, std::string_view status)
{
    if (count_ == 0 || wall_ms < first_ms_)
        first_ms_ = wall_ms;
    if (count_ == 0 || wall_ms > last_ms_)
        last_ms_ = wall_ms;
    ++count_;
    if (recent_.size() == recent_kept_)
        recent_.pop_front();
    recent_.push_back(
        HeldAlert{wall_ms, std::string(point.substr(0, utf8_prefix_length(point, kLabelBytes))),
                  std::string(status.substr(0, utf8_prefix_length(status, kLabelBytes)))});
}

void HeldAlerts::clear()
{
    count_ = 0;
    first_ms_ = last_ms_ = 0;
    recent_.clear();
}

std::string format_digest(const HeldAlerts &held, unsigned parts)
{
    const uint64_t total = held.count();
    char head[96];
    snprintf(head, sizeof head, "Digest: %" PRIu64 " alert%s %s", total, daemonkit::plural(total),
             span_text(held.first_ms(), held.last_ms()).c_str());
    const std::string header = head;

    std::vector<std::string> entries;
    for (auto it = held.recent().rbegin(); it != held.recent().rend(); ++it)
        entries.push_back(entry_text(*it));

    std::size_t shown = 0;
    while (shown < entries.size() && fits_sms(compose(header, entries, shown + 1, total), parts))
        ++shown;
    // The newest alert is worth a shortened line rather than none.
    if (shown == 0 && !entries.empty() && shorten_to_fit(header, entries[0], total, parts))
        shown = 1;
    return compose(header, entries, shown, total);
}
