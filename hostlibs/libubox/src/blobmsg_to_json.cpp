// blobmsg fields as JSON text, in the layout the ubus command line prints.
//
// Compact (indent < 0): no whitespace at all. Pretty (indent >= 0): a line
// break and one TAB per level (at most 16) after every opening bracket and
// every comma, and before every closing bracket; ": " between name and value.
// Fields that fail blobmsg_check_attr() are left out (their comma stays).
#include "ubox_internal.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace ubox
{
namespace
{

// Caps the tabs written per line break, so a member at depth 20 still gets only 16 tabs and deeper
// levels stop moving right.
constexpr int kMaxTabs = 16;
// The plain formatters pass this; JsonWriter turns any negative indent into pretty_ false and
// depth 0, so no whitespace is written at all.
constexpr int kCompact = -1; // any negative indent

// Growing malloc'd text; remembers an allocation failure instead of throwing.
class TextOut
{
  public:
    TextOut() = default;
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;
    ~TextOut() { std::free(text_); }

    // Keeps the text NUL-terminated after each append; once a growth has failed, every later add
    // does nothing and release() yields NULL.
    void add(const char *s, size_t n)
    {
        if (!reserve(n))
            return;
        std::memcpy(text_ + len_, s, n);
        len_ += n;
        text_[len_] = '\0';
    }
    void add(const char *s) { add(s, std::strlen(s)); }
    void add(char c) { add(&c, 1); }

    template <class... Args> void addf(const char *fmt, Args... args)
    {
        // Measures the formatted length first, then writes in place; the n + 1 passed to the
        // second snprintf fits the NUL that reserve(n) leaves room for, e.g. -42 gives n = 3 and
        // needs len_ + 4 bytes.
        int n = std::snprintf(nullptr, 0, fmt, args...);
        if (n < 0) {
            failed_ = true;
            return;
        }
        if (!reserve(static_cast<size_t>(n)))
            return;
        std::snprintf(text_ + len_, static_cast<size_t>(n) + 1, fmt, args...);
        len_ += static_cast<size_t>(n);
    }

    // Hands the text over to the caller (NULL after a failure).
    char *release()
    {
        // After a failure the partial text stays owned here and is freed by the destructor.
        if (!reserve(0) || failed_)
            return nullptr;
        char *out = text_;
        text_ = nullptr;
        return out;
    }

  private:
    bool reserve(size_t n)
    {
        if (failed_)
            return false;
        if (len_ + n + 1 <= cap_)
            return true;
        // Capacity starts at 128 and doubles until text, new bytes and NUL fit: len_ 120 plus n 20
        // plus 1 is 141, so cap becomes 256. A failed realloc leaves the old block in text_, still
        // freed by the destructor.
        size_t cap = cap_ ? cap_ : 128;
        while (cap < len_ + n + 1)
            cap *= 2;
        auto *mem = static_cast<char *>(std::realloc(text_, cap));
        if (!mem) {
            failed_ = true;
            return false;
        }
        text_ = mem;
        cap_ = cap;
        return true;
    }

    char *text_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

class JsonWriter
{
  public:
    // Pretty output starts its depth at indent itself, so indent 2 puts top-level members at three
    // tabs.
    JsonWriter(blobmsg_json_format_t cb, void *priv, int indent)
        : custom_(cb), priv_(priv), pretty_(indent >= 0), depth_(indent >= 0 ? indent : 0)
    {
    }

    // The members of a container, as an object or an array.
    void members(blob_attr *container, bool as_array)
    {
        // Depth rises before the first line break and falls before the last, so members sit one
        // level deeper than their brackets; an empty table at depth 0 comes out as an opening
        // brace, newline, one tab, newline, closing brace.
        out_.add(as_array ? '[' : '{');
        depth_++;
        line_break();
        AttrWalk walk(blobmsg_data(container), blobmsg_data_len(container));
        bool first = true;
        while (blob_attr *m = walk.next()) {
            if (!first) {
                out_.add(',');
                line_break();
            }
            first = false;
            // Array members are written without names; table members carry theirs.
            if (blobmsg_check_attr(m, false))
                field(m, !as_array);
        }
        depth_--;
        line_break();
        out_.add(as_array ? ']' : '}');
    }

    // One field: its name (when wanted and present), then its value.
    void field(blob_attr *a, bool with_name)
    {
        // Only extended attributes with a non-empty name get a name, so a nameless table member
        // comes out as a bare value.
        if (with_name && blob_is_extended(a) && name_length(a) > 0) {
            quoted(blobmsg_name(a), name_length(a));
            out_.add(pretty_ ? ": " : ":");
        }
        value(a);
    }

    void value(blob_attr *a)
    {
        // The callback gets first go at every value, containers included; its text is copied as it
        // is, unquoted, and a NULL return falls back to the built-in formatting.
        if (custom_) {
            if (const char *text = custom_(priv_, a)) {
                out_.add(text);
                return;
            }
        }
        switch (blob_id(a)) {
        case BLOBMSG_TYPE_UNSPEC:
            out_.add("null");
            break;
        case BLOBMSG_TYPE_ARRAY:
            members(a, true);
            break;
        case BLOBMSG_TYPE_TABLE:
            members(a, false);
            break;
        case BLOBMSG_TYPE_STRING: {
            const char *s = blobmsg_get_string(a);
            // strnlen stops at the payload's end even when the string has no NUL inside it.
            quoted(s, strnlen(s, blobmsg_data_len(a)));
            break;
        }
        case BLOBMSG_TYPE_INT64:
            out_.addf("%" PRId64, static_cast<int64_t>(blobmsg_get_u64(a)));
            break;
        case BLOBMSG_TYPE_INT32:
            // The unsigned getter is cast back to signed, so stored bits 0xFFFFFFFF print as -1.
            out_.addf("%" PRId32, static_cast<int32_t>(blobmsg_get_u32(a)));
            break;
        case BLOBMSG_TYPE_INT16:
            out_.addf("%d", static_cast<int>(static_cast<int16_t>(blobmsg_get_u16(a))));
            break;
        case BLOBMSG_TYPE_INT8:
            // Any non-zero byte prints as true.
            out_.add(blobmsg_get_u8(a) ? "true" : "false");
            break;
        case BLOBMSG_TYPE_DOUBLE:
            // %lf prints six decimals, so 1.5 becomes 1.500000.
            out_.addf("%lf", blobmsg_get_double(a));
            break;
        default:
            break;
        }
    }

    char *release() { return out_.release(); }

  private:
    void line_break()
    {
        if (!pretty_)
            return;
        out_.add('\n');
        static const char tabs[kMaxTabs] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                            '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
        // Writes min(depth_, 16) tabs from the fixed array.
        out_.add(tabs, static_cast<size_t>(depth_ < kMaxTabs ? depth_ : kMaxTabs));
    }

    // A JSON string: quote, backslash and control bytes escaped; other bytes
    // (UTF-8 included) as they are.
    void quoted(const char *s, size_t n)
    {
        out_.add('"');
        size_t plain = 0; // start of the run not yet written
        // Ordinary bytes stay in a pending run and are copied in one add; an escaped byte first
        // flushes the run before it, then writes its escape.
        for (size_t i = 0; i < n; i++) {
            auto c = static_cast<unsigned char>(s[i]);
            const char *esc = nullptr;
            switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\t':
                esc = "\\t";
                break;
            case '\r':
                esc = "\\r";
                break;
            default:
                if (c >= 0x20)
                    continue;
            }
            out_.add(s + plain, i - plain);
            plain = i + 1;
            if (esc)
                out_.add(esc);
            else
                out_.addf("\\u%04x", static_cast<unsigned>(c));
        }
        // Flushes the bytes after the last escape, or the whole string when nothing needed
        // escaping.
        out_.add(s + plain, n - plain);
        out_.add('"');
    }

    TextOut out_;
    blobmsg_json_format_t custom_;
    void *priv_;
    bool pretty_;
    // Current nesting level, raised and lowered by members() and used only for indentation.
    int depth_;
};

} // namespace
} // namespace ubox

using namespace ubox;

extern "C" {

char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
                                  void *priv, int indent)
{
    // Any exception from the callback or the writer becomes a NULL return.
    return at_c_edge<char *>(nullptr, [&]() -> char * {
        if (!attr)
            return nullptr;
        JsonWriter w(cb, priv, indent);
        // List mode writes only the members, without the container's own name; they form an array
        // only for an extended ARRAY attribute, otherwise an object. The container itself is not
        // checked with blobmsg_check_attr.
        if (list)
            w.members(attr, blob_is_extended(attr) && blob_id(attr) == BLOBMSG_TYPE_ARRAY);
        else if (blobmsg_check_attr(attr, false))
            w.field(attr, true);
        return w.release();
    });
}

char *blobmsg_format_json_value_with_cb(struct blob_attr *attr, blobmsg_json_format_t cb,
                                        void *priv, int indent)
{
    return at_c_edge<char *>(nullptr, [&]() -> char * {
        if (!attr)
            return nullptr;
        JsonWriter w(cb, priv, indent);
        // Only the value, never the name, even for a named attribute.
        if (blobmsg_check_attr(attr, false))
            w.value(attr);
        return w.release();
    });
}

char *blobmsg_format_json(struct blob_attr *attr, bool list)
{
    return blobmsg_format_json_with_cb(attr, list, nullptr, nullptr, kCompact);
}

char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent)
{
    return blobmsg_format_json_with_cb(attr, list, nullptr, nullptr, indent);
}

char *blobmsg_format_json_value(struct blob_attr *attr)
{
    return blobmsg_format_json_value_with_cb(attr, nullptr, nullptr, kCompact);
}

char *blobmsg_format_json_value_indent(struct blob_attr *attr, int indent)
{
    return blobmsg_format_json_value_with_cb(attr, nullptr, nullptr, indent);
}

} // extern "C"
