// The option parser: the input is an argument vector (arguments separated
// by zero bytes; the first octet chooses the parse flags) parsed against a
// table with every kind of option, the two daemons' options among them.
//
// The parser ends the process on an error or after the help text. This
// target links with -Wl,--wrap=exit: inside a parse, exit() jumps back here
// instead (the parser holds no resources, so nothing is left behind).
#include "fuzz_support.h"

#include "cmdline/option_parser.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" [[noreturn]] void __real_exit(int status);

namespace
{

sigjmp_buf parse_exit;
bool parsing = false;
FILE *null_stream;

int32_t verbose, bits, number;
float ratio;
const char *path, *name;

int reject_odd(OptionParser *, const OptionSpec *)
{
    return number % 2 ? UNKNOWN_OPTION : 0;
}

const OptionSpec kOptions[] = {
    {OPTION_COUNTER, 'h', "help", nullptr, "show this help message and exit", option_help_callback,
     0, OPTION_NO_NEGATION},
    {OPTION_STRING, 'p', "path", &path, "Path to configuration file", nullptr, 0, 0},
    {OPTION_GROUP, 0, nullptr, nullptr, "Other options", nullptr, 0, 0},
    {OPTION_COUNTER, 'v', "verbose", &verbose, "more output", nullptr, 0, 0},
    {OPTION_BIT, 'b', "bit", &bits, "set bit 2", nullptr, 4, 0},
    {OPTION_BIT, 0, "quiet", &bits, nullptr, nullptr, 1, OPTION_NO_NEGATION},
    {OPTION_INTEGER, 'n', "number", &number, "a number", reject_odd, 0, 0},
    {OPTION_FLOAT, 'r', "ratio", &ratio, "a ratio", nullptr, 0, 0},
    {OPTION_STRING, 0, "name", &name, nullptr, nullptr, 0, 0},
    {OPTION_COUNTER, 'x', nullptr, nullptr, "callback only", nullptr, 0, 0},
    {static_cast<OptionKind>(42), 'z', "bad-kind", nullptr, "invalid kind", nullptr, 0, 0},
    {OPTION_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
const char *const kUsage[] = {"fuzz [options]", "fuzz [options] -- args", nullptr};

} // namespace

extern "C" void __wrap_exit(int status)
{
    if (parsing)
        siglongjmp(parse_exit, status + 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    null_stream = fopen("/dev/null", "w");
    return null_stream ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    // argv[0], then the arguments; the vector and its texts outlive the
    // parse as the parser requires.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<char *> argv{const_cast<char *>("fuzz")};
    for (size_t start = 0;;) {
        argv.push_back(text.data() + start);
        const size_t zero = text.find('\0', start);
        if (zero == std::string::npos)
            break;
        start = zero + 1;
    }
    argv.push_back(nullptr);
    verbose = bits = number = 0;
    ratio = 0;
    path = name = nullptr;

    OptionParser parser;
    option_parser_init(&parser, kOptions, kUsage, data[0] & PARSE_STOP_AT_NON_OPTION);
    option_parser_describe(&parser, "\nfuzz target.", data[0] & 2 ? "epilog" : nullptr);
    FILE *saved_stderr = stderr;
    stderr = null_stream;
    parsing = true;
    if (sigsetjmp(parse_exit, 0) == 0) {
        const int left =
            option_parser_parse(&parser, static_cast<int>(argv.size() - 1), argv.data());
        for (int i = 0; i < left; ++i)
            if (!argv[i])
                abort(); // fewer arguments left than reported
        if (argv[left])
            abort(); // the kept arguments are not closed by NULL
    }
    parsing = false;
    stderr = saved_stderr;
    return 0;
}
