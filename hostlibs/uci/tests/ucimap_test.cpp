// libucimap: conversions, callback order and results, references, clean-up.
#include "uci_test_util.h"
#include "ucimap_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{

class MapTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The fixture's log, bool default and free count are globals, and without this reset they
        // would carry over from the previous test.
        fx_reset();
        ctx = uci_alloc_context();
        // Both maps are static, so each test initialises them afresh. TearDown cleans up both
        // maps, even when a test used only one.
        ucimap_init(&fx_map);
        ucimap_init(&fx_both_map);
    }
    void TearDown() override
    {
        ucimap_cleanup(&fx_map);
        ucimap_cleanup(&fx_both_map);
        uci_free_context(ctx);
    }

    uci_package *load(const std::string &text)
    {
        FILE *f = tmpfile();
        fwrite(text.data(), 1, text.size(), f);
        rewind(f);
        uci_package *p = nullptr;
        // Each load gets a new package name (t0, t1, ...), so a test can import several packages
        // into the same context.
        std::string name = "t" + std::to_string(loads++);
        // Uses EXPECT rather than ASSERT so that the helper can still return a value; if the
        // import fails, p stays nullptr.
        EXPECT_EQ(uci_import(ctx, f, name.c_str(), &p, true), UCI_OK);
        fclose(f);
        return p;
    }

    // Live (added) node sections, in order.
    std::vector<fx_node *> nodes(uci_map &map = fx_map)
    {
        std::vector<fx_node *> out;
        // Walks the map's section list. fx_both_map also holds count sections, and the sm check
        // leaves those out.
        for (ucimap_section_data *sd = map.sdata; sd; sd = sd->next) {
            // The cast works because map is the first member of fx_node.
            if (sd->sm == &fx_node_map)
                out.push_back(reinterpret_cast<fx_node *>(sd));
        }
        return out;
    }

    fx_node *node(const char *name)
    {
        // Looks only in fx_map, and the first section with the given name wins.
        for (fx_node *n : nodes()) {
            if (!strcmp(n->map.section_name, name))
                return n;
        }
        return nullptr;
    }

    uci_context *ctx = nullptr;
    int loads = 0;
};

std::string ints(const ucimap_list *l)
{
    std::string out;
    // A null list prints as an empty string, the same as a list with no items.
    for (int i = 0; l && i < l->n_items; i++)
        out += (i ? "," : "") + std::to_string(l->item[i].i);
    return out;
}

std::string strs(const ucimap_list *l)
{
    std::string out;
    for (int i = 0; l && i < l->n_items; i++)
        out += std::string(i ? "," : "") + (l->item[i].s ? l->item[i].s : "(null)");
    return out;
}

std::string refs(const ucimap_list *l)
{
    std::string out;
    // Each item is taken as an fx_node pointer and printed by its section name.
    for (int i = 0; l && i < l->n_items; i++)
        out += std::string(i ? "," : "") + static_cast<fx_node *>(l->item[i].ptr)->map.section_name;
    return out;
}

std::string field_text(const fx_node *n, const std::string &opt)
{
    if (opt == "name")
        return n->name ? n->name : "(null)";
    if (opt == "port")
        return std::to_string(n->port);
    if (opt == "dec")
        return std::to_string(n->dec);
    if (opt == "enabled")
        return n->enabled ? "true" : "false";
    if (opt == "tags")
        return strs(n->tags);
    if (opt == "nums")
        return ints(n->nums);
    // Options without a case here print "?", which fails any expectation.
    return "?";
}

// One option value and the text its field should show afterwards. bool_default is what init writes
// into enabled, so a rejected flag shows up as that default.
struct ConvCase {
    const char *option;
    const char *value;
    bool bool_default;
    const char *expect; // field after parsing; 77 / the default means rejected
};

void PrintTo(const ConvCase &c, std::ostream *os)
{
    *os << c.option << "='" << c.value << "'";
}

class Conversion : public MapTest, public ::testing::WithParamInterface<ConvCase>
{
};

TEST_P(Conversion, StoresOrRejects)
{
    const ConvCase &c = GetParam();
    // Set before parsing, because init reads it when it writes enabled.
    fx_bool_default = c.bool_default;
    // For port with value 0x10, the text is "config node n" followed by "option port '0x10'".
    uci_package *p =
        load(std::string("config node n\n\toption ") + c.option + " '" + c.value + "'\n");
    ucimap_parse(&fx_map, p);
    fx_node *n = node("n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(field_text(n, c.option), c.expect);
}

// port uses base 0: 0x10 is hex, 010 is octal and 08 is invalid. Trailing characters or blanks
// reject the value, but a leading blank is accepted. Values outside int, such as 2147483648, are
// rejected. dec uses base 10, so 010 is 10 and 0x10 fails. Flags accept only lower-case 1, on,
// enabled and 0, off, disabled, so yes, true, no and false leave the default. A 9-character name
// exceeds maxlen 8 and is not stored.
const ConvCase kConversions[] = {
    {"port", "0x10", false, "16"},
    {"port", "010", false, "8"},
    {"port", "-5", false, "-5"},
    {"port", " 12", false, "12"},
    {"port", "12abc", false, "77"},
    {"port", "12 ", false, "77"},
    {"port", "08", false, "77"},
    {"port", "   ", false, "77"},
    {"port", "-2147483648", false, "-2147483648"},
    {"port", "2147483647", false, "2147483647"},
    {"port", "2147483648", false, "77"},
    {"port", "99999999999", false, "77"},
    {"dec", "010", false, "10"},
    {"dec", "0x10", false, "77"},
    {"dec", "-0", false, "0"},
    {"enabled", "1", false, "true"},
    {"enabled", "on", false, "true"},
    {"enabled", "enabled", false, "true"},
    {"enabled", "0", true, "false"},
    {"enabled", "off", true, "false"},
    {"enabled", "disabled", true, "false"},
    {"enabled", "yes", false, "false"},
    {"enabled", "true", false, "false"},
    {"enabled", "TRUE", false, "false"},
    {"enabled", "On", false, "false"},
    {"enabled", "no", true, "true"},
    {"enabled", "false", true, "true"},
    {"name", "12345678", false, "12345678"},
    {"name", "123456789", false, "(null)"},
    {"tags", "  a b   c ", false, "a,b,c"},
    {"tags", "\ta\n", false, "a"},
    {"nums", "5", false, ""}, // a string option into a list map without LIST_AUTO
};

// Each row runs as its own test with a fresh fixture.
INSTANTIATE_TEST_SUITE_P(Types, Conversion, ::testing::ValuesIn(kConversions));

// n1 covers every option kind, including a bad list item, forward and missing references, and an
// unmapped option. o1 has another type and is not mapped. n2 holds rejected values and a plain
// string option for a list map.
const char kSample[] = "config node n1\n"
                       "\toption name alpha\n"
                       "\toption port 0x10\n"
                       "\toption tags 'x y'\n"
                       "\tlist nums 1\n"
                       "\tlist nums bad\n"
                       "\tlist nums 3\n"
                       "\toption peer n2\n"
                       "\tlist peers n2\n"
                       "\tlist peers missing\n"
                       "\tlist peers n1\n"
                       "\toption custom c\n"
                       "\toption checked 13\n"
                       "\toption mismatch abc\n"
                       "\toption tail 5\n"
                       "\toption unknown x\n"
                       "config other o1\n"
                       "\toption port 5\n"
                       "config node n2\n"
                       "\toption name toolongname\n"
                       "\toption port 12abc\n"
                       "\toption peer n1\n"
                       "\toption checked 14\n"
                       "\toption peers nobody\n";

TEST_F(MapTest, SampleSections)
{
    uci_package *p = load(kSample);
    ucimap_parse(&fx_map, p);
    EXPECT_TRUE(fx_map.parsed);
    ASSERT_EQ(nodes().size(), 2u);
    fx_node *n1 = node("n1"), *n2 = node("n2");
    ASSERT_TRUE(n1 && n2);

    EXPECT_STREQ(n1->name, "alpha");
    EXPECT_EQ(n1->port, 16);
    EXPECT_EQ(strs(n1->tags), "x,y");
    EXPECT_EQ(ints(n1->nums), "1,0,3");  // the rejected item leaves a zeroed slot
    EXPECT_EQ(n1->peer, n2);             // resolved after all sections
    EXPECT_EQ(refs(n1->peers), "n1,n2"); // immediate first, deferred later, missing dropped
    EXPECT_STREQ(n1->custom, "<c>");
    EXPECT_EQ(n1->checked, 77);  // parse callback rejected 13
    EXPECT_EQ(n1->mismatch, 77); // type check failed: option ignored
    EXPECT_EQ(n1->tail, 5);
    EXPECT_EQ(n1->prefill, 99);

    EXPECT_EQ(n2->name, nullptr);
    EXPECT_EQ(n2->port, 77);
    EXPECT_EQ(n2->peer, n1);
    EXPECT_EQ(n2->checked, 14);
    EXPECT_EQ(n2->peers->n_items, 0); // string option, list map without LIST_AUTO
    EXPECT_EQ(n2->nums->n_items, 0);  // missing list option: an empty list, not NULL
    EXPECT_EQ(n2->custom, nullptr);

    // The section name is a copy owned by ucimap.
    uci_section *s = uci_lookup_section(ctx, p, "n1");
    EXPECT_NE(n1->map.section_name, s->e.name);
    EXPECT_EQ(n1->map.map, &fx_map);
    EXPECT_EQ(n1->map.sm, &fx_node_map);

    // Only n1 has a custom value, so exactly one custom free is expected. TearDown's second
    // cleanup then finds the list empty.
    ucimap_cleanup(&fx_map);
    EXPECT_EQ(fx_custom_frees, 1);
    EXPECT_EQ(fx_map.sdata, nullptr);
}

TEST_F(MapTest, CallbackOrderAndResults)
{
    // o has another type and gets no callbacks. noalloc gets alloc but no init. addpos has no
    // options, so its add sees init's 77.
    uci_package *p = load("config node a\n\toption port 1\n"
                          "config other o\n"
                          "config node initfail\n\toption port 2\n"
                          "config node b\n\toption port 3\n\tlist nums 1\n\tlist nums 2\n"
                          "config node addfail\n\toption name z\n"
                          "config node noalloc\n"
                          "config node addpos\n");
    ucimap_parse(&fx_map, p);
    // All alloc and init calls come first, in section order, and initfail is freed at once. add
    // runs only after every section is read, so a and b show their parsed ports. addfail is freed
    // after its add, while its name z can still be read.
    EXPECT_STREQ(fx_log, "alloc:a init:a(port=0,prefill=99,done=0,list=0/0) "
                         "alloc:initfail init:initfail(port=0,prefill=99,done=0,list=0/0) "
                         "free:initfail(name=-) "
                         "alloc:b init:b(port=0,prefill=99,done=0,list=0/2) "
                         "alloc:addfail init:addfail(port=0,prefill=99,done=0,list=0/0) "
                         "alloc:noalloc "
                         "alloc:addpos init:addpos(port=0,prefill=99,done=0,list=0/0) "
                         "add:a(port=1) add:b(port=3) add:addfail(port=77) free:addfail(name=z) "
                         "add:addpos(port=77) ");
    std::string live;
    for (fx_node *n : nodes())
        live += std::string(n->map.section_name) + " ";
    EXPECT_EQ(live, "a b addpos ");

    // Clears the trace so that only cleanup's frees are checked; they come in list order.
    fx_log[0] = 0;
    ucimap_cleanup(&fx_map);
    EXPECT_STREQ(fx_log, "free:a(name=-) free:b(name=-) free:addpos(name=-) ");
}

TEST_F(MapTest, SeveralSectionmapsForOneType)
{
    // The node map reads 010 in base 0 as octal 8, and the count map reads it in base 10 as 10.
    // node's init runs before count's init, and the add calls follow the same order.
    uci_package *p = load("config node a\n\toption port 010\n");
    ucimap_parse(&fx_both_map, p);
    EXPECT_STREQ(fx_log, "alloc:a init:a(port=0,prefill=99,done=0,list=0/0) count-init:a "
                         "add:a(port=8) count-add:a(port=10) ");
}

TEST_F(MapTest, LaterParseAppendsAndResolvesAgainstLiveSections)
{
    uci_package *p = load("config node a\n");
    ucimap_parse(&fx_map, p);
    // The package with b lives in a second context, which is freed right after the parse. b's peer
    // still resolves to a from the first parse.
    uci_context *ctx2 = uci_alloc_context();
    FILE *f = tmpfile();
    fputs("config node b\n\toption peer a\n", f);
    rewind(f);
    uci_package *p2 = nullptr;
    ASSERT_EQ(uci_import(ctx2, f, "u", &p2, true), UCI_OK);
    fclose(f);
    ucimap_parse(&fx_map, p2);
    uci_free_context(ctx2);
    ASSERT_EQ(nodes().size(), 2u);
    EXPECT_EQ(node("b")->peer, node("a"));
}

TEST_F(MapTest, EmptyPackageLeavesMapUsable)
{
    // A package with no node section sets parsed without calling any callback, and a later parse
    // still adds sections.
    ucimap_parse(&fx_map, load("config other x\n"));
    EXPECT_TRUE(fx_map.parsed);
    EXPECT_STREQ(fx_log, "");
    ucimap_parse(&fx_map, load("config node a\n"));
    EXPECT_EQ(nodes().size(), 1u);
}

TEST_F(MapTest, ManualSectionAfterParseAddsBeforeOptions)
{
    uci_package *p = load("config node a\nconfig node m\n\toption port 9\n");
    ucimap_parse(&fx_map, p);
    fx_log[0] = 0;
    // Allocated by the test rather than by node_alloc, so prefill stays 0 in the trace.
    auto *m = static_cast<fx_node *>(calloc(1, sizeof(fx_node)));
    int rc = ucimap_parse_section(&fx_map, &fx_node_map, &m->map, uci_lookup_section(ctx, p, "m"));
    ASSERT_EQ(rc, 0);
    // Unlike a full parse, add runs before the options are applied: it sees port 77, and port
    // becomes 9 only afterwards.
    EXPECT_STREQ(fx_log, "init:m(port=0,prefill=0,done=0,list=0/0) add:m(port=77) ");
    EXPECT_EQ(m->port, 9);

    auto *bad = static_cast<fx_node *>(calloc(1, sizeof(fx_node)));
    uci_section *s = nullptr;
    // A new section is renamed so that node_add sees a name starting with addfail and returns -1,
    // which ucimap_parse_section passes on.
    ASSERT_EQ(uci_add_section(ctx, p, "node", &s), UCI_OK);
    uci_ptr ptr{};
    ptr.p = p;
    ptr.s = s;
    ptr.value = "addfail";
    ASSERT_EQ(uci_rename(ctx, &ptr), UCI_OK);
    EXPECT_EQ(ucimap_parse_section(&fx_map, &fx_node_map, &bad->map, s), -1);
}

TEST_F(MapTest, ResizeListKeepsItems)
{
    ucimap_parse(&fx_map, load("config node a\n\tlist nums 1\n\tlist nums 2\n\tlist nums 3\n"));
    fx_node *a = node("a");
    ASSERT_NE(a, nullptr);
    // Growing the list from 3 to 5 keeps the items and zeroes the new slots. Shrinking it to 2
    // drops the third item.
    ASSERT_EQ(ucimap_resize_list(&a->map, &a->nums, 5), 0);
    EXPECT_EQ(a->nums->size, 5);
    EXPECT_EQ(ints(a->nums), "1,2,3");
    EXPECT_EQ(a->nums->item[3].i, 0);
    EXPECT_EQ(a->nums->item[4].i, 0);
    ASSERT_EQ(ucimap_resize_list(&a->map, &a->nums, 2), 0);
    EXPECT_EQ(ints(a->nums), "1,2");

    ucimap_list *fresh = nullptr;
    // A null list pointer gets a new list with the given size and no items.
    ASSERT_EQ(ucimap_resize_list(&a->map, &fresh, 4), 0);
    EXPECT_EQ(fresh->size, 4);
    EXPECT_EQ(fresh->n_items, 0);

    // A list that ucimap did not allocate for this section is refused with -ENOENT.
    ucimap_list foreign{};
    ucimap_list *fp = &foreign;
    EXPECT_EQ(ucimap_resize_list(&a->map, &fp, 3), -ENOENT);
}

TEST_F(MapTest, FreeItemReleasesOwnedValues)
{
    ucimap_parse(&fx_map, load("config node a\n\toption name n\n\toption custom c\n"));
    fx_node *a = node("a");
    ASSERT_NE(a, nullptr);
    // Each call frees the value and sets the field to nullptr. custom is freed through
    // custom_free.
    ucimap_free_item(&a->map, &a->name);
    EXPECT_EQ(a->name, nullptr);
    ucimap_free_item(&a->map, &a->custom);
    EXPECT_EQ(a->custom, nullptr);
    EXPECT_EQ(fx_custom_frees, 1);
    ucimap_cleanup(&fx_map);
    EXPECT_EQ(fx_custom_frees, 1); // not freed twice
}

TEST_F(MapTest, StoreSectionWritesChangedFields)
{
    // peer names its own section, so the stored reference is written back as "a".
    uci_package *p = load("config node a\n\toption port 1\n\toption enabled 0\n"
                          "\toption tags 'x y'\n\toption peer a\n");
    ucimap_parse(&fx_map, p);
    fx_node *a = node("a");
    ASSERT_NE(a, nullptr);
    a->port = -42;
    a->enabled = true;
    // Marks each field to be written by ucimap_store_section.
    ucimap_set_changed(&a->map, &a->port);
    ucimap_set_changed(&a->map, &a->enabled);
    ucimap_set_changed(&a->map, &a->tags);
    ucimap_set_changed(&a->map, &a->peer);
    ASSERT_EQ(ucimap_store_section(&fx_map, p, &a->map), 0);
    uci_section *s = uci_lookup_section(ctx, p, "a");
    EXPECT_STREQ(uci_lookup_option_string(ctx, s, "port"), "-42");
    // A true flag is written as 1.
    EXPECT_STREQ(uci_lookup_option_string(ctx, s, "enabled"), "1");
    EXPECT_STREQ(uci_lookup_option_string(ctx, s, "peer"), "a");
    EXPECT_EQ(uci_test::dump(p).find("a.tags=['x','y']\n") != std::string::npos, true)
        << uci_test::dump(p);
    // Bit 1 matches port, the second row of node_options, and storing clears that mark.
    EXPECT_FALSE(TEST_BIT(a->map.cmap, 1));
}

} // namespace
