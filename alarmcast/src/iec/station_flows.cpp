/*
 * Keeps a map from truncated station name to StationFlow under one mutex. note_seq and note_link
 * update an entry, adding it on first sight until the table is full. snapshot copies all entries
 * in name order for the status method.
 */
#include "iec/station_flows.h"

SeqStep classify_seq(int64_t last, int64_t seq, int64_t &missed)
{
    missed = 0;
    if (last <= 0)
        return SeqStep::first;
    if (seq == last + 1)
        return SeqStep::next;
    // Example: last 5, seq 9 gives gap with 3 missed.
    if (seq > last + 1) {
        missed = seq - last - 1;
        return SeqStep::gap;
    }
    // Example: last 10, seq 4 gives restart with 3 missed (1 to 3); seq 1 loses none.
    missed = seq > 1 ? seq - 1 : 0;
    return SeqStep::restart;
}

StationFlow *StationFlows::find_or_add(const char *station)
{
    std::string name(station);
    // Names are cut before lookup, so two names that share their first 63 characters share one
    // entry.
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    // A station already known is still found when the table is full.
    if (stations_.size() >= kMaxStations && stations_.count(name) == 0) {
        ++untracked_;
        return nullptr;
    }
    const auto entry = stations_.try_emplace(name);
    if (entry.second)
        entry.first->second.station = name;
    return &entry.first->second;
}

SeqStep StationFlows::note_seq(const char *station, int64_t seq)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StationFlow *flow = find_or_add(station);
    // An untracked station is reported as first.
    if (!flow)
        return SeqStep::first;
    int64_t missed = 0;
    const SeqStep step = classify_seq(flow->last_seq, seq, missed);
    ++flow->messages;
    flow->last_seq = seq;
    flow->restarts += step == SeqStep::restart ? 1 : 0;
    if (missed > 0) {
        ++flow->gaps;
        flow->missed += static_cast<uint64_t>(missed);
    }
    return step;
}

void StationFlows::note_link(const char *station, const char *link, const char *reason,
                             int64_t wall_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StationFlow *flow = find_or_add(station);
    if (!flow)
        return;
    flow->link = link;
    flow->link_reason = reason ? std::string(reason).substr(0, kMaxName) : "";
    flow->link_wall_ms = wall_ms;
}

std::vector<StationFlow> StationFlows::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StationFlow> flows;
    flows.reserve(stations_.size());
    for (const auto &entry : stations_)
        flows.push_back(entry.second);
    return flows;
}

uint64_t StationFlows::untracked() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return untracked_;
}
