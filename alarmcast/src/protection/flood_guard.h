// The flood guard: one owner for the rate limit with digest per recipient
// and the chattering hold-off per point, shared by both alert paths. It
// decides; the callers write the files.
#pragma once

#include "protection/chatter_holdoff.h"
#include "protection/digest_text.h"
#include "protection/protection_config.h"
#include "protection/rate_limiter.h"
#include "recipients.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Whether the chattering hold-off may suppress an alert.
enum class Holdoff {
    applies, // a point's repeated value is held off
    exempt,  // never suppressed (watchdog alerts)
};

// One alert on its way to its recipients.
struct GuardedAlert {
    std::string_view rule;   // rule name, "modbus" for the Modbus path
    std::string_view point;  // "ioa 100", "PLC-1/Temperature"
    std::string_view value;  // compared by the hold-off
    std::string_view status; // shown in a digest
    int64_t wall_ms = 0;     // when alarmcast received the event
    Holdoff holdoff = Holdoff::applies;
    std::string_view source = {}; // for the log of written files: "rule NAME", "device ID"
};

struct DigestMessage {
    std::string recipient;
    std::string path_prefix; // that of the recipient's most recent held alert
    std::string text;
    uint64_t alerts = 0; // alerts it stands for
};

struct RecipientCounts {
    std::string recipient;
    uint64_t sent = 0;       // alerts sent one by one
    uint64_t held = 0;       // alerts waiting for a digest now
    uint64_t digested = 0;   // alerts that went out in digests
    uint64_t digests = 0;    // digest SMS sent
    uint64_t suppressed = 0; // alerts dropped by the chattering hold-off
};

class FloodGuard
{
  public:
    // Monotonic milliseconds.
    using Clock = std::function<int64_t()>;

    FloodGuard(const ProtectionSettings &settings, Clock clock);
    FloodGuard(const FloodGuard &) = delete;
    FloodGuard &operator=(const FloodGuard &) = delete;

    // Decides for every recipient of `recipient_list` (split_recipients)
    // and returns those that get the alert now, in list order. The others
    // are held for a digest or suppressed.
    Recipients admit(const GuardedAlert &alert, std::string_view recipient_list,
                     std::string_view path_prefix);
    // The same for recipients split already (groups expanded).
    Recipients admit(const GuardedAlert &alert, Recipients recipients,
                     std::string_view path_prefix);

    // Digests for every recipient with held alerts whose window allows the
    // next SMS now. They count as sent.
    std::vector<DigestMessage> take_due_digests();

    // Digests for every recipient with held alerts, whatever the window
    // (at shutdown: nothing held is lost).
    std::vector<DigestMessage> take_all_digests();

    // Monotonic time at which take_due_digests has something next;
    // INT64_MAX when nothing is held.
    int64_t next_digest_due();

    // Per recipient, in recipient order.
    std::vector<RecipientCounts> counts();

    // Alerts sent unguarded because the recipient table was full.
    uint64_t untracked();

    // Recipients tracked at most; further ones are served without limit.
    static constexpr std::size_t kMaxRecipients = 256;
    // Points remembered by the hold-off at most.
    static constexpr std::size_t kMaxPoints = 1024;

  private:
    struct Recipient {
        Recipient(const ProtectionSettings &settings);
        SendWindow window;
        HeldAlerts held;
        std::string digest_prefix;
        RecipientCounts counts;
    };

    Recipient *find_or_add(const std::string &recipient);
    DigestMessage make_digest(Recipient &recipient, int64_t now);
    bool passes_holdoff(const GuardedAlert &alert, int64_t now);

    const ProtectionSettings settings_;
    const Clock clock_;
    std::mutex mutex_;
    ChatterHoldoff holdoff_;
    std::map<std::string, Recipient> recipients_;
    uint64_t untracked_ = 0;
};
