/*
 * Decides per alert and recipient under one mutex. The chattering hold-off is checked once per
 * alert; then each recipient is found or added, up to kMaxRecipients, and is sent the alert now,
 * has it held in its HeldAlerts, or has it counted as suppressed. With the rate limit on, a
 * recipient that holds anything has later alerts held too until a digest drains them. The digest
 * calls turn held alerts into DigestMessages through make_digest, which counts each digest as a
 * send in the window; next_digest_due tells the caller when the next one is due.
 */
#include "protection/flood_guard.h"

#include <climits>

namespace
{

// Alerts kept in full per recipient: more than the largest digest can show.
constexpr std::size_t kRecentPerPart = 8;

} // namespace

FloodGuard::Recipient::Recipient(const ProtectionSettings &settings)
    : window(settings.sms_limit, settings.sms_window_ms),
      held(kRecentPerPart * settings.digest_parts)
{
}

FloodGuard::FloodGuard(const ProtectionSettings &settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)), holdoff_(settings.holdoff_ms, kMaxPoints)
{
}

FloodGuard::Recipient *FloodGuard::find_or_add(const std::string &recipient)
{
    auto found = recipients_.find(recipient);
    if (found != recipients_.end())
        return &found->second;
    // A null return makes admit send to this recipient without any limit.
    if (recipients_.size() >= kMaxRecipients)
        return nullptr;
    // The Recipient is built from settings_ only for a new name; std::map nodes do not move on
    // insertion, so the returned pointer stays valid.
    Recipient &added = recipients_.try_emplace(recipient, settings_).first->second;
    added.counts.recipient = recipient;
    return &added;
}

bool FloodGuard::passes_holdoff(const GuardedAlert &alert, int64_t now)
{
    if (!settings_.holdoff() || alert.holdoff == Holdoff::exempt)
        return true;
    std::string key(alert.rule);
    // A separator byte keeps rule "a" with point "bc" apart from rule "ab" with point "c".
    key += '\x1f';
    key += alert.point;
    return holdoff_.admit(key, alert.value, now);
}

Recipients FloodGuard::admit(const GuardedAlert &alert, std::string_view recipient_list,
                             std::string_view path_prefix)
{
    return admit(alert, split_recipients(recipient_list), path_prefix);
}

Recipients FloodGuard::admit(const GuardedAlert &alert, Recipients recipients,
                             std::string_view path_prefix)
{
    Recipients send_now;
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    // Decided once before the loop: every recipient gets the same verdict, and the hold-off
    // records the value once, even when every recipient ends up holding it.
    const bool passes = passes_holdoff(alert, now);
    for (std::string &name : recipients) {
        Recipient *recipient = find_or_add(name);
        if (!recipient) {
            // Table full: an alarm system fails open.
            ++untracked_;
            send_now.push_back(std::move(name));
            continue;
        }
        RecipientCounts &counts = recipient->counts;
        // The recipient is added to the table before this check, so a suppressed alert still
        // counts toward kMaxRecipients.
        if (!passes) {
            ++counts.suppressed;
            continue;
        }
        // An alert never overtakes held ones: once anything is held, this alert is held too even
        // if the window has room, and both go out in the next digest.
        if (!settings_.rate_limit() || (recipient->held.empty() && recipient->window.allows(now))) {
            if (settings_.rate_limit())
                recipient->window.record(now);
            ++counts.sent;
            send_now.push_back(std::move(name));
            continue;
        }
        recipient->held.add(alert.wall_ms, alert.point, alert.status);
        // The digest uses the path prefix of the most recent held alert.
        recipient->digest_prefix.assign(path_prefix);
        counts.held = recipient->held.count();
    }
    return send_now;
}

DigestMessage FloodGuard::make_digest(Recipient &recipient, int64_t now)
{
    DigestMessage digest{recipient.counts.recipient, recipient.digest_prefix,
                         format_digest(recipient.held, settings_.digest_parts),
                         recipient.held.count()};
    // The digest takes a slot in the window like any single SMS.
    recipient.window.record(now);
    recipient.counts.digested += recipient.held.count();
    recipient.counts.digests += 1;
    recipient.counts.held = 0;
    recipient.held.clear();
    return digest;
}

std::vector<DigestMessage> FloodGuard::take_due_digests()
{
    std::vector<DigestMessage> digests;
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    // std::map order, so digests come out sorted by recipient name.
    for (auto &[name, recipient] : recipients_)
        if (!recipient.held.empty() && recipient.window.allows(now))
            digests.push_back(make_digest(recipient, now));
    return digests;
}

std::vector<DigestMessage> FloodGuard::take_all_digests()
{
    std::vector<DigestMessage> digests;
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    for (auto &[name, recipient] : recipients_)
        if (!recipient.held.empty())
            digests.push_back(make_digest(recipient, now));
    return digests;
}

int64_t FloodGuard::next_digest_due()
{
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    int64_t due = INT64_MAX;
    for (auto &[name, recipient] : recipients_)
        if (!recipient.held.empty())
            due = std::min(due, recipient.window.next_free(now));
    return due;
}

std::vector<RecipientCounts> FloodGuard::counts()
{
    std::vector<RecipientCounts> result;
    std::lock_guard lock(mutex_);
    for (const auto &[name, recipient] : recipients_)
        result.push_back(recipient.counts);
    return result;
}

uint64_t FloodGuard::untracked()
{
    std::lock_guard lock(mutex_);
    return untracked_;
}
