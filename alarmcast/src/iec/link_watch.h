// The iec_link rules at run time: each rule's LinkTracker fed with the link
// reports of the stations it watches, and the lost and restored alerts it
// decides handed to the spool through the admission, as every alert. Runs
// on the subscriber thread, which hands it the reports and wakes it when a
// delay runs out.
#pragma once

#include "config/records.h"
#include "iec/iec_link_sink.h"
#include "iec/link_tracker.h"
#include "spool/alert_queue.h"

#include <cstdint>
#include <vector>

class AckDesk;
class FloodGuard;

class LinkWatch final : public IecLinkSink
{
  public:
    // `rules` (a list of IecLinkRule), `spool_prefix`, what `sink` refers to
    // and `guard` (null: no flood protection) must outlive the watch; so must
    // `desk` (null: no rule asks for acknowledgement), which gives the lost
    // alerts of the rules that ask their reference.
    LinkWatch(const list_head &rules, const char *spool_prefix, const AlertSink &sink,
              FloodGuard *guard = nullptr, AckDesk *desk = nullptr);
    LinkWatch(const LinkWatch &) = delete;
    LinkWatch &operator=(const LinkWatch &) = delete;

    void link_changed(const IecLinkEvent &event, int64_t mono_ms) override;
    int64_t run_due(int64_t mono_ms) override;

    bool empty() const { return watched_.empty(); }

  private:
    struct Watched {
        const IecLinkRule *rule;
        const char *text_lost;
        const char *text_restored;
        LinkTracker tracker;
    };

    void send(const Watched &watched, const LinkTracker::Alert &alert, bool lost) const;

    std::vector<Watched> watched_; // the active rules, in file order
    const char *spool_prefix_;
    AlertSink sink_;
    FloodGuard *guard_;
    AckDesk *desk_;
};
