// ubus: command-line client (list and call).
#include "cli_signature.h"
#include "libubus.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace
{

// The tool's internal "print usage" result; main returns it, so the exit
// status is 254.
constexpr int kUsage = -2;

// Filled once by main from getopt and then read by the lookup and reply callbacks, which get no
// user data of their own; socket stays nullptr unless -s is given, and timeout is in seconds.
struct Options {
    const char *socket = nullptr;
    int timeout = 30;
    bool simple = false;
    bool verbose = false;
};

Options opts;

void usage(const char *prog)
{
    fprintf(stderr,
            "Usage: %s [<options>] <command> [arguments...]\n"
            "Options:\n"
            " -s <socket>:\t\tSet the unix domain socket to connect to\n"
            " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
            " -S:\t\t\tUse simplified output (for scripts)\n"
            " -v:\t\t\tMore verbose output\n"
            "\n"
            "Commands:\n"
            " - list [<path>]\t\t\tList objects\n"
            " - call <path> <method> [<message>]\tCall an object method\n"
            "\n",
            prog);
}

void list_result(struct ubus_context *, struct ubus_object_data *obj, void *)
{
    // -S overrides -v, so either flag alone or neither prints bare paths; only -v without -S adds
    // ids and signatures.
    if (opts.simple || !opts.verbose) {
        printf("%s\n", obj->path);
        return;
    }
    // The id is zero-padded to eight hex digits, e.g. id 0x1a2b prints as '@00001a2b'.
    printf("'%s' @%08x\n", obj->path, obj->id);
    if (!obj->signature)
        return;
    struct blob_attr *cur;
    size_t rem;
    // Each child of the signature is one method's table, formatted on its own indented line.
    blob_for_each_attr(cur, obj->signature, rem)
    {
        printf("\t%s\n", ubus_cli::format_method_signature(cur).c_str());
    }
}

void call_result(struct ubus_request *, int, struct blob_attr *msg)
{
    if (!msg)
        return;
    // Passing true prints msg's children as one JSON object; -S gives indent -1, which yields
    // compact single-line JSON, while 0 gives indented output.
    char *s = blobmsg_format_json_indent(msg, true, opts.simple ? -1 : 0);
    if (!s)
        return;
    printf("%s\n", s);
    free(s);
}

// Failure report of `call`: with stderr not a terminal the whole command is
// repeated and the code is returned negated (exit status 256 - code).
int call_error(const char *cmd, int argc, char **argv, int err)
{
    // The plain code is returned for -S or a terminal, and main then prints its short message for
    // positive codes; the negated value is not positive, so main does not report the failure a
    // second time.
    if (opts.simple || isatty(STDERR_FILENO))
        return err;
    fprintf(stderr, "Command failed: ubus %s ", cmd);
    for (int i = 0; i < argc; i++)
        fprintf(stderr, "%s ", argv[i]);
    fprintf(stderr, "(%s)\n", ubus_strerror(err));
    return -err;
}

int cmd_list(struct ubus_context *ctx, int argc, char **argv)
{
    // With no argument every object is listed; with one, the path is passed to ubus_lookup as
    // given.
    if (argc > 1)
        return kUsage;
    return ubus_lookup(ctx, argc == 1 ? argv[0] : nullptr, list_result, nullptr);
}

int cmd_call(struct ubus_context *ctx, int argc, char **argv)
{
    if (argc < 2 || argc > 3)
        return kUsage;
    // The static buffer starts with zeroed fields before blob_buf_init, and every return path
    // below frees it.
    static struct blob_buf b;
    blob_buf_init(&b, 0);
    // The optional message must parse as JSON into blobmsg fields before any lookup; an unparsable
    // string ends the command with PARSE_ERROR.
    if (argc == 3 && !blobmsg_add_json_from_string(&b, argv[2])) {
        blob_buf_free(&b);
        return call_error("call", argc, argv, UBUS_STATUS_PARSE_ERROR);
    }
    uint32_t id;
    int ret = ubus_lookup_id(ctx, argv[0], &id);
    // A lookup failure is returned unchanged rather than through call_error, so main prints the
    // short "Command failed" line for it.
    if (ret) {
        blob_buf_free(&b);
        return ret;
    }
    // Seconds become milliseconds, e.g. the default 30 becomes 30000.
    ret = ubus_invoke(ctx, id, argv[1], b.head, call_result, nullptr, opts.timeout * 1000);
    blob_buf_free(&b);
    return ret ? call_error("call", argc, argv, ret) : 0;
}

struct Command {
    const char *name;
    int (*run)(struct ubus_context *, int, char **);
};

// Commands are matched by exact name against the first non-option argument.
constexpr std::array<Command, 2> kCommands = {{
    {"list", cmd_list},
    {"call", cmd_call},
}};

} // namespace

int main(int argc, char **argv)
{
    const char *prog = argv[0];
    int ch;
    while ((ch = getopt(argc, argv, "vs:t:S")) != -1) {
        switch (ch) {
        case 's':
            opts.socket = optarg;
            break;
        case 't':
            // atoi yields 0 for text that is not a number.
            opts.timeout = atoi(optarg);
            break;
        case 'S':
            opts.simple = true;
            break;
        case 'v':
            opts.verbose = true;
            break;
        default:
            usage(prog);
            return 1;
        }
    }
    // This skips the parsed options so that argv[0] is the command name and its arguments follow.
    argc -= optind;
    argv += optind;
    if (argc < 1) {
        usage(prog);
        return 1;
    }
    const char *cmd = argv[0];

    struct ubus_context *ctx = ubus_connect(opts.socket);
    if (!ctx) {
        if (!opts.simple)
            fprintf(stderr, "Failed to connect to ubus\n");
        // -1 becomes exit status 255.
        return -1;
    }
    // ubus_connect hands SIGINT and SIGTERM to uloop, which only ends a
    // running loop; the tool never runs one, so Ctrl-C would otherwise be
    // ignored until the call times out (or for ever with -t 0).
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // The value stays kUsage when no command name matches, so usage is printed.
    int ret = kUsage;
    for (const Command &c : kCommands) {
        if (strcmp(c.name, cmd) == 0) {
            ret = c.run(ctx, argc - 1, argv + 1);
            break;
        }
    }
    if (ret > 0 && !opts.simple)
        fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
    else if (ret == kUsage)
        usage(prog);
    // The context is freed on every path after a successful connect; ret becomes the exit status
    // modulo 256.
    ubus_free(ctx);
    return ret;
}
