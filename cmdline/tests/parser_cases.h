// Shared pieces of the option parser tests: an argument vector as main
// receives it, and one row of a case table run in a forked child.
#pragma once

#include "cmdline/option_parser.h"
#include "run_in_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace parser_test
{

// An argument vector as main receives it: writable texts, program name
// first, null after the last argument.
class ArgVector
{
  public:
    ArgVector(const char *program, const std::vector<std::string> &args)
    {
        texts_.emplace_back(program);
        texts_.insert(texts_.end(), args.begin(), args.end());
        for (std::string &text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts_.size()); }
    char **argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char *> pointers_;
};

// "[a -p b]" for the first `count` entries; flags a missing null after them.
inline std::string describe_vector(char **argv, int count)
{
    std::string text = "[";
    for (int i = 0; i < count; i++)
        text += (i ? " " : "") + std::string(argv[i] ? argv[i] : "(null)");
    text += "]";
    if (argv[count] != nullptr)
        text += " NOT-TERMINATED";
    return text;
}

inline const char *or_unset(const char *text)
{
    return text ? text : "(unset)";
}

inline std::string range_error(const char *option)
{
    return std::string("error: option `") + option + "` " + strerror(ERANGE) + "\n";
}

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    uint32_t parse_flags = 0;
    int32_t bits = 1; // initial value of the bit-mask variable (full table)
};

inline std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

inline std::string case_name(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

inline void expect_outcome(const ChildOutcome &outcome, const Case &c)
{
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
}

} // namespace parser_test
