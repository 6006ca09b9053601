// The last notified state of each alarm and device, kept in a small file so
// that a restart of regwatch does not notify again what it notified before.
// The file lies on tmpfs (/var/run): after a reboot it is gone and standing
// alarms are notified again, which is right then.
//
// One line per entry, "alarm<TAB>NAME<TAB>STATE" or "device<TAB>NAME<TAB>STATE"
// (states as the status method names them: normal, raised; ok, lost). The
// file is written whole under a temporary name and renamed over the old one,
// so a crash leaves the old or the new file, never half of one.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace regwatch
{

class NotifiedStates
{
  public:
    enum class Kind { alarm, device, count };

    // `path` empty: nothing is read or kept. Reads the file if there is one;
    // lines it cannot read are skipped.
    explicit NotifiedStates(std::string path);

    // The state last notified for `name`, if the file has one.
    std::optional<std::string> get(Kind kind, const std::string &name) const;

    // Remembers `state` as notified for `name` and writes the file. A name
    // with a tab or a line break is not kept (it would break its line).
    void set(Kind kind, const std::string &name, const std::string &state);

    // Removes the file and everything kept: after a stop that left
    // notifications undelivered, the next start notifies what stands.
    void forget();

    // Why the last write failed; empty after a good one.
    const std::string &write_error() const { return write_error_; }

  private:
    void write();

    std::string path_;
    std::map<std::pair<Kind, std::string>, std::string> states_;
    std::string write_error_;
};

} // namespace regwatch
