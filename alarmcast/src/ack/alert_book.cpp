/*
 * Keeps the open alerts in a map keyed by reference and mirrors them into a text file of
 * tab-separated, escaped records. read() rebuilds the map at start and recomputes each monotonic
 * due time from the stored wall-clock one. open(), close() and advance() change the map and then
 * call write(), which replaces the whole file. The desk asks due() which alerts are due and then
 * calls advance() for each. next_ref_ is stored as well, so references keep rotating across
 * restarts.
 */
#include "ack/alert_book.h"

#include "ack/reply_parser.h"
#include "recipients.h"

#include "daemonkit/console.h"
#include "daemonkit/whole_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{

// File layout, one record per line, fields apart by TAB, each field escaped
// (backslash, TAB, CR and LF as \\ \t \r \n):
//   next  <the next reference to try>
//   alert <ref> <since> <source> <step_ms> <steps_done> <due_wall> <prefix> <text>
//         <sent_to, numbers apart by ','> <step 1> <step 2> ...
constexpr std::size_t kFixedFields = 10;
// The longest line read as a record; a longer one is counted as skipped together with its
// remainder.
constexpr std::size_t kMaxLine = 16384;

// A TAB or line break inside a field becomes a backslash pair, so no field holds a separator and
// each record stays on one line.
std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Inverse of escaped(). A backslash at the end of the field, or before any other character, makes
// the record unreadable.
bool unescaped(std::string_view field, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

// Splits on every TAB: an empty line yields one empty field, and a trailing TAB yields an empty
// last field.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// The whole field must be a number: "12x", an empty field, a value out of range and, for unsigned
// types, a sign all fail.
template <class Number> bool number_of(std::string_view field, Number &value)
{
    const char *end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !field.empty();
}

} // namespace

std::string alert_record(const OpenAlert &alert)
{
    std::string sent_to;
    for (const std::string &number : alert.sent_to)
        sent_to += (sent_to.empty() ? "" : ",") + number;
    std::string line = "alert\t" + std::to_string(alert.ref) + "\t" +
                       std::to_string(alert.since_ms) + "\t" + escaped(alert.source) + "\t" +
                       std::to_string(alert.step_ms) + "\t" + std::to_string(alert.steps_done) +
                       "\t" + std::to_string(alert.due_wall_ms) + "\t" + escaped(alert.prefix) +
                       "\t" + escaped(alert.text) + "\t" + escaped(sent_to);
    // Steps follow as fields from the eleventh on; the number of fields alone gives their count.
    for (const std::string &step : alert.steps)
        line += "\t" + escaped(step);
    return line;
}

bool parse_alert_record(std::string_view line, OpenAlert &alert)
{
    const std::vector<std::string_view> fields = fields_of(line);
    // Parsing goes into `parsed`, so `alert` is left untouched when any check fails.
    if (fields.size() < kFixedFields || fields[0] != "alert")
        return false;
    OpenAlert parsed;
    std::string sent_to;
    bool ok = number_of(fields[1], parsed.ref) && number_of(fields[2], parsed.since_ms) &&
              unescaped(fields[3], parsed.source) && number_of(fields[4], parsed.step_ms) &&
              number_of(fields[5], parsed.steps_done) && number_of(fields[6], parsed.due_wall_ms) &&
              unescaped(fields[7], parsed.prefix) && unescaped(fields[8], parsed.text) &&
              unescaped(fields[9], sent_to);
    for (std::size_t i = kFixedFields; ok && i < fields.size(); ++i)
        ok = unescaped(fields[i], parsed.steps.emplace_back());
    // steps_done may equal steps.size() (all steps taken) but not exceed it. due_mono_ms is not
    // stored; the caller sets it.
    if (!ok || parsed.ref == 0 || parsed.ref > kMaxAlertReference || parsed.step_ms < 0 ||
        parsed.steps_done > parsed.steps.size())
        return false;
    parsed.sent_to = split_recipients(sent_to);
    alert = std::move(parsed);
    return true;
}

AlertBook::AlertBook(std::string path, Clocks now) : path_(std::move(path))
{
    if (!path_.empty())
        read(now);
}

void AlertBook::read(Clocks now)
{
    FILE *file = std::fopen(path_.c_str(), "r");
    if (!file)
        return;
    std::string line;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, file)) {
        line += chunk;
        const bool ended = !line.empty() && line.back() == '\n';
        // Chunks are joined until the line ends, reaches kMaxLine or the file ends.
        if (!ended && line.size() < kMaxLine && !std::feof(file))
            continue;
        if (ended)
            line.pop_back();
        OpenAlert alert;
        uint32_t next = 0;
        // A "next" line is accepted even without its line end, unlike alert records.
        if (line.compare(0, 5, "next\t") == 0 &&
            number_of(std::string_view(line).substr(5), next) && next >= 1 &&
            next <= kMaxAlertReference) {
            next_ref_ = next;
        } else if (ended && parse_alert_record(line, alert) && alerts_.size() < kMaxOpen) {
            // A line cut by a power loss has no line end: skipped.
            alert.due_mono_ms = resumed_due(alert.due_wall_ms, alert.step_ms, now);
            // A later record with the same reference replaces an earlier one; records beyond
            // kMaxOpen are counted as skipped.
            alerts_[alert.ref] = std::move(alert);
        } else {
            ++skipped_;
        }
        line.clear();
        // The rest of an overlong line is skipped with it.
        while (!ended && std::fgets(chunk, sizeof chunk, file) && !std::strchr(chunk, '\n')) {
        }
    }
    std::fclose(file);
}

uint32_t AlertBook::take_reference()
{
    // Round robin from next_ref_, wrapping from kMaxAlertReference to 1 and skipping references in
    // use. Example: next_ref_ 5 with alert 5 open returns 6 and leaves next_ref_ at 7.
    for (uint32_t tries = 0; tries < kMaxAlertReference; ++tries) {
        const uint32_t ref = next_ref_;
        next_ref_ = ref == kMaxAlertReference ? 1 : ref + 1;
        if (!alerts_.count(ref))
            return ref;
    }
    return 0;
}

uint32_t AlertBook::open(OpenAlert alert, Clocks now)
{
    if (alerts_.size() >= kMaxOpen)
        return 0;
    alert.ref = take_reference();
    alert.since_ms = now.wall_ms;
    alert.steps_done = 0;
    // The first step is due one step_ms from now, in both wall-clock and monotonic time.
    const StepDue due = next_step(now, alert.step_ms);
    alert.due_wall_ms = due.wall_ms;
    alert.due_mono_ms = due.mono_ms;
    const uint32_t ref = alert.ref;
    alerts_[ref] = std::move(alert);
    // The file is written before the reference is returned, so it is attempted before any SMS
    // naming it is queued.
    write();
    return ref;
}

const OpenAlert *AlertBook::find(uint32_t ref) const
{
    const auto found = alerts_.find(ref);
    return found == alerts_.end() ? nullptr : &found->second;
}

bool AlertBook::close(uint32_t ref, OpenAlert *closed)
{
    const auto found = alerts_.find(ref);
    if (found == alerts_.end())
        return false;
    // Moved out before the erase, so the caller gets the record without a copy.
    if (closed)
        *closed = std::move(found->second);
    alerts_.erase(found);
    write();
    return true;
}

std::vector<uint32_t> AlertBook::due(int64_t now_mono) const
{
    std::vector<std::pair<int64_t, uint32_t>> due;
    for (const auto &[ref, alert] : alerts_)
        if (alert.escalating() && alert.due_mono_ms <= now_mono)
            due.emplace_back(alert.since_ms, ref);
    std::sort(due.begin(), due.end());
    std::vector<uint32_t> refs;
    for (const auto &entry : due)
        refs.push_back(entry.second);
    return refs;
}

const OpenAlert *AlertBook::advance(uint32_t ref, const std::vector<std::string> &alerted,
                                    Clocks now)
{
    const auto found = alerts_.find(ref);
    if (found == alerts_.end() || !found->second.escalating())
        return nullptr;
    OpenAlert &alert = found->second;
    // Escalation recipients join sent_to, so their replies are accepted and the confirmation
    // reaches them too.
    ++alert.steps_done;
    for (const std::string &number : alerted)
        alert.sent_to.push_back(number);
    // The next step counts from `now`, not from the missed due time, so a late step does not bring
    // the following one closer.
    const StepDue due = next_step(now, alert.step_ms);
    alert.due_wall_ms = due.wall_ms;
    alert.due_mono_ms = due.mono_ms;
    write();
    return &alert;
}

void AlertBook::write()
{
    if (path_.empty())
        return;
    std::string content = "next\t" + std::to_string(next_ref_) + "\n";
    for (const auto &entry : alerts_)
        content += alert_record(entry.second) + "\n";
    const std::string error = daemonkit::replace_file(path_, content);
    // Only a change between failing and working is printed, so a write that keeps failing logs
    // once rather than on every change.
    if (error.empty() && !write_error_.empty())
        daemonkit::console_print(daemonkit::Stream::err, "Open alerts are kept in %s again\n",
                                 path_.c_str());
    else if (!error.empty() && write_error_.empty())
        daemonkit::console_print(daemonkit::Stream::err,
                                 "Cannot keep the open alerts (%s): a restart would forget them\n",
                                 error.c_str());
    write_error_ = error;
}
