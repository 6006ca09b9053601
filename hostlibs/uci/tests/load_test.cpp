// uci_load: path rules, error codes, delta replay, lookups and export.
#include "captured_output.h"
#include "uci_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using uci_test::dump;
using uci_test::error_string;
using uci_test::TempDir;

namespace
{

// A context reading from a private config directory, with the override
// directory switched off so nothing from this machine leaks in.
class LoadTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ctx = uci_alloc_context();
        ASSERT_NE(ctx, nullptr);
        // Bare package names resolve against this temporary directory, so each test decides
        // exactly which config files exist.
        ASSERT_EQ(uci_set_confdir(ctx, conf.path().c_str()), UCI_OK);
        ASSERT_EQ(uci_set_conf2dir(ctx, ""), UCI_OK);
    }
    void TearDown() override { uci_free_context(ctx); }

    TempDir conf;
    uci_context *ctx = nullptr;
};

// Three sections in the order lan, wan, r1. lan has a string option and a one-item list, and r1
// has no options. Later tests rely on this order, for example @iface[1] being wan and @[2] being
// r1.
const char kNetwork[] = "config iface lan\n"
                        "\toption proto static\n"
                        "\tlist dns 1.1.1.1\n"
                        "config iface wan\n"
                        "\toption proto dhcp\n"
                        "config rule r1\n";

struct PathCase {
    const char *name;
    int code;
};

TEST_F(LoadTest, PathRulesAndErrorCodes)
{
    conf.write("good", "config a x\n");
    ASSERT_EQ(mkdir(conf.file("adir").c_str(), 0700), 0);
    // The cases run in order against one context. The second "good" fails with UCI_ERR_DUPLICATE
    // only because the first one left the package loaded. An empty name and a name with a space
    // are invalid. A parent-relative name, a leading dot and a directory all count as not found,
    // even though good exists.
    const PathCase cases[] = {
        {"", UCI_ERR_INVAL},
        {"bad name", UCI_ERR_INVAL},
        {"../good", UCI_ERR_NOTFOUND},
        {".good", UCI_ERR_NOTFOUND},
        {"missing", UCI_ERR_NOTFOUND},
        {"adir", UCI_ERR_NOTFOUND},
        {"good", UCI_OK},
        {"good", UCI_ERR_DUPLICATE},
    };
    for (const PathCase &c : cases) {
        uci_package *p = nullptr;
        EXPECT_EQ(uci_load(ctx, c.name, &p), c.code) << '"' << c.name << '"';
        // The context keeps the last code in err, so err must match the return value for failures
        // and for success alike.
        EXPECT_EQ(ctx->err, c.code);
    }
    // A null context is rejected before the null package pointer matters.
    EXPECT_EQ(uci_load(nullptr, "good", nullptr), UCI_ERR_INVAL);
}

TEST_F(LoadTest, PackageOutputUntouchedOnError)
{
    conf.write("broken", "config a x\nbogus\n");
    conf.write("fine", "config a x\n");
    // Preloading fine makes its later load fail with UCI_ERR_DUPLICATE. The loop therefore covers
    // a parse error, a missing file and a duplicate.
    ASSERT_EQ(uci_load(ctx, "fine", nullptr), UCI_OK);
    // The sentinel is only compared, never dereferenced. Any recognisable pointer value shows
    // whether uci_load wrote to p.
    uci_package *const sentinel = reinterpret_cast<uci_package *>(0x1234);
    for (const char *name : {"broken", "missing", "fine"}) {
        uci_package *p = sentinel;
        EXPECT_NE(uci_load(ctx, name, &p), UCI_OK) << name;
        EXPECT_EQ(p, sentinel) << name;
    }
    // A failed parse leaves nothing loaded under that name.
    EXPECT_EQ(uci_lookup_package(ctx, "broken"), nullptr);
}

TEST_F(LoadTest, SuccessFillsPackage)
{
    conf.write("net", kNetwork);
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "net", &p), UCI_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->e.name, "net");
    EXPECT_EQ(p->e.type, UCI_TYPE_PACKAGE);
    EXPECT_EQ(p->path, conf.file("net"));
    // Loaded by name from the config directory, so delta replay is on. Compare the absolute-path
    // load below, where has_delta is false.
    EXPECT_TRUE(p->has_delta);
    EXPECT_FALSE(p->uses_conf2);
    EXPECT_EQ(p->ctx, ctx);
    EXPECT_EQ(uci_lookup_package(ctx, "net"), p);

    // Unloading drops the package from the context, which is why the reload that follows succeeds
    // instead of reporting a duplicate.
    ASSERT_EQ(uci_unload(ctx, p), UCI_OK);
    EXPECT_EQ(uci_lookup_package(ctx, "net"), nullptr);
    ASSERT_EQ(uci_load(ctx, "net", &p), UCI_OK);
}

TEST_F(LoadTest, AbsoluteAndRelativePaths)
{
    TempDir other;
    other.write("abs", "config a x\n");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, other.file("abs").c_str(), &p), UCI_OK);
    // For a path, the package name is the last path component, here abs.
    EXPECT_STREQ(p->e.name, "abs");
    EXPECT_FALSE(p->has_delta);

    char *cwd = getcwd(nullptr, 0);
    // A relative path is resolved against the working directory, so the test moves into the
    // temporary directory for the load.
    ASSERT_EQ(chdir(other.path().c_str()), 0);
    other.write("rel", "config a y\n");
    int rc = uci_load(ctx, "./rel", &p);
    // The old directory is restored before rc is checked. A failing ASSERT returns early and would
    // otherwise leave the process inside a directory that TempDir deletes.
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    ASSERT_EQ(rc, UCI_OK);
    EXPECT_STREQ(p->e.name, "rel");
    // The path is stored as written, not turned into an absolute one.
    EXPECT_STREQ(p->path, "./rel");

    // A path ending in a slash names no file and yields UCI_ERR_NOTFOUND.
    EXPECT_EQ(uci_load(ctx, (other.path() + "/").c_str(), &p), UCI_ERR_NOTFOUND);
}

TEST_F(LoadTest, UnreadableFileIsIoError)
{
    // Mode 0 does not stop root from opening the file, so the expected error could not occur.
    if (geteuid() == 0)
        GTEST_SKIP() << "root can read any file";
    conf.write("secret", "config a x\n");
    ASSERT_EQ(chmod(conf.file("secret").c_str(), 0), 0);
    // The file exists but cannot be opened, which maps to UCI_ERR_IO rather than UCI_ERR_NOTFOUND.
    EXPECT_EQ(uci_load(ctx, "secret", nullptr), UCI_ERR_IO);
}

TEST_F(LoadTest, ErrorTexts)
{
    conf.write("broken", "config a x\n\toption my-opt x\n");
    EXPECT_EQ(uci_load(ctx, "broken", nullptr), UCI_ERR_PARSE);
    char *text = nullptr;
    // The prefix is put in front of the message with a colon. The returned string is
    // heap-allocated and freed by the caller.
    uci_get_errorstr(ctx, &text, "app");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "app: Parse error (invalid character in name field) at line 2, byte 15");
    free(text);

    testsupport::CapturedStderr captured;
    uci_perror(ctx, "app");
    // With a null prefix, uci_perror prints the message alone.
    uci_perror(ctx, nullptr);
    EXPECT_EQ(captured.take(),
              "app: Parse error (invalid character in name field) at line 2, byte 15\n"
              "Parse error (invalid character in name field) at line 2, byte 15\n");

    // Later errors do not repeat the old parse detail.
    EXPECT_EQ(uci_load(ctx, "missing", nullptr), UCI_ERR_NOTFOUND);
    EXPECT_EQ(error_string(ctx), "Entry not found");
    // A code outside the known range falls back to the generic text. A null context reports
    // Invalid argument.
    ctx->err = 42;
    EXPECT_EQ(error_string(ctx), "Unknown error");
    ctx->err = UCI_OK;
    EXPECT_EQ(error_string(ctx), "Success");
    EXPECT_EQ(error_string(nullptr), "Invalid argument");
}

TEST_F(LoadTest, ConfigOverrideDirectoryWins)
{
    TempDir conf2;
    conf.write("sys", "config a base\n");
    conf2.write("sys", "config a override\n");
    // When the override directory holds the package, it is read from there instead of the config
    // directory, and uses_conf2 and path record that.
    ASSERT_EQ(uci_set_conf2dir(ctx, conf2.path().c_str()), UCI_OK);
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "sys", &p), UCI_OK);
    EXPECT_EQ(dump(p), "override=a\n");
    EXPECT_TRUE(p->uses_conf2);
    EXPECT_EQ(p->path, conf2.file("sys"));
    // Unload before loading the same name again; otherwise the second load is a duplicate.
    uci_unload(ctx, p);

    // A null override directory switches lookup back to the plain config directory.
    ASSERT_EQ(uci_set_conf2dir(ctx, nullptr), UCI_OK);
    ASSERT_EQ(uci_load(ctx, "sys", &p), UCI_OK);
    EXPECT_EQ(dump(p), "base=a\n");
}

// Package name unlikely to have a delta file under the default save directory.
const char kDeltaPkg[] = "ucitestdeltanet";

TEST_F(LoadTest, DeltaFileIsReplayed)
{
    TempDir save;
    conf.write(kDeltaPkg, kNetwork);
    std::string p = kDeltaPkg;
    // There is one delta line per command prefix: plain for change, + add section, - delete, | add
    // to list, ~ remove from list, @ rename, ^ reorder. The tail lines must all be skipped without
    // failing the load: garbage text, another package, a missing section, trailing text after a
    // value, and an @iface index.
    save.write(kDeltaPkg, p + ".lan.proto='dhcp'\n" + p + ".lan.mtu='1400'\n" + "+" + p +
                              ".cfg99abcd='rule'\n" + p + ".cfg99abcd.name='it'\\''s'\n" + "-" + p +
                              ".wan.proto\n" + "|" + p + ".lan.dns='8.8.8.8'\n" + "~" + p +
                              ".lan.dns='1.1.1.1'\n" + "@" + p + ".r1=r2\n" + "^" + p + ".r2=0\n" +
                              "garbage line here\n" + "other.lan.proto='x'\n" + p +
                              ".missing.opt='v'\n" + p + ".lan.ipaddr='1.2.3.4' extra\n" + p +
                              ".@iface[0].x='y'\n");
    ASSERT_EQ(uci_set_savedir(ctx, save.path().c_str()), UCI_OK);
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(ctx, kDeltaPkg, &pkg), UCI_OK);
    EXPECT_EQ(dump(pkg), "r2=rule\n"
                         "lan=iface\nlan.proto='dhcp'\nlan.dns=['8.8.8.8']\nlan.mtu='1400'\n"
                         "wan=iface\n"
                         "cfg99abcd=rule anon\ncfg99abcd.name='it's'\n");
    ASSERT_FALSE(uci_list_empty(&pkg->saved_delta));
    // saved_delta keeps the replayed commands in file order, so its first entry is the lan.proto
    // change.
    uci_delta *first = uci_to_delta(list_to_element(pkg->saved_delta.next));
    EXPECT_EQ(first->cmd, UCI_CMD_CHANGE);
    EXPECT_STREQ(first->section, "lan");
    EXPECT_STREQ(first->e.name, "proto");
    EXPECT_STREQ(first->value, "dhcp");

    // Loaded by path: no deltas.
    uci_package *bypath = nullptr;
    // The package must be unloaded first, because the by-path load yields the same package name.
    ASSERT_EQ(uci_unload(ctx, pkg), UCI_OK);
    ASSERT_EQ(uci_load(ctx, conf.file(kDeltaPkg).c_str(), &bypath), UCI_OK);
    EXPECT_EQ(dump(bypath), "lan=iface\nlan.proto='static'\nlan.dns=['1.1.1.1']\n"
                            "wan=iface\nwan.proto='dhcp'\nr1=rule\n");
}

TEST_F(LoadTest, DeltaDirectoriesApplyInOrderSaveDirLast)
{
    TempDir save, extra;
    std::string p = kDeltaPkg;
    conf.write(kDeltaPkg, kNetwork);
    save.write(kDeltaPkg, p + ".lan.proto='from_save'\n");
    extra.write(kDeltaPkg, p + ".lan.proto='from_extra'\n" + p + ".wan.mtu='9000'\n");
    ASSERT_EQ(uci_set_savedir(ctx, save.path().c_str()), UCI_OK);
    ASSERT_EQ(uci_add_delta_path(ctx, extra.path().c_str()), UCI_OK);
    // Registering the same delta directory twice is refused.
    EXPECT_EQ(uci_add_delta_path(ctx, extra.path().c_str()), UCI_ERR_DUPLICATE);
    uci_package *pkg = nullptr;
    ASSERT_EQ(uci_load(ctx, kDeltaPkg, &pkg), UCI_OK);
    uci_section *lan = uci_lookup_section(ctx, pkg, "lan");
    uci_section *wan = uci_lookup_section(ctx, pkg, "wan");
    ASSERT_TRUE(lan && wan);
    // The save directory is replayed after the extra directory, so its proto wins. wan.mtu, set
    // only in the extra file, still applies.
    EXPECT_STREQ(uci_lookup_option_string(ctx, lan, "proto"), "from_save");
    EXPECT_STREQ(uci_lookup_option_string(ctx, wan, "mtu"), "9000");
}

TEST_F(LoadTest, ArbitraryDeltaLinesNeverBreakTheLoad)
{
    TempDir save;
    conf.write(kDeltaPkg, kNetwork);
    ASSERT_EQ(uci_set_savedir(ctx, save.path().c_str()), UCI_OK);
    const std::string p = kDeltaPkg;
    // Each generated line picks one entry from every column: command prefix, package, section,
    // option, value and trailer. Repeated entries, such as the two empty prefixes, weight the draw
    // toward well-formed lines.
    const std::vector<std::vector<std::string>> parts = {
        {"", "", "+", "-", "@", "^", "|", "~", "#", " "},
        {p, p, p, "other", ""},
        {".lan", ".wan", ".r1", ".cfg01", ".@iface[0]", ".bad-name", "", "."},
        {"", "", ".dns", ".proto", ".x", ".a.b"},
        {"", "='v'", "='0'", "='-1'", "=\"a b\"", "=x'y'", "='open", "=new", "=", "='2'"},
        {"", "", "", " extra", "\\", ";", "\x01", "\r"},
    };
    uint32_t seed = 99;
    int applied = 0;
    for (int round = 0; round < 200; round++) {
        std::string text;
        for (int line = 0; line < 12; line++) {
            for (const std::vector<std::string> &choices : parts) {
                // A fixed-seed linear congruential generator keeps every run identical. The low
                // bits of such a generator cycle quickly, so the choice uses bits from 16 upward.
                seed = seed * 1103515245 + 12345;
                text += choices[(seed >> 16) % choices.size()];
            }
            text += "\n";
        }
        save.write(kDeltaPkg, text);
        uci_package *pkg = nullptr;
        // Whatever the delta contents, the load itself must succeed. The generated text is printed
        // so a failure can be reproduced.
        ASSERT_EQ(uci_load(ctx, kDeltaPkg, &pkg), UCI_OK) << text;
        // The dump result is discarded. Walking every section, option and list item exercises
        // whatever tree the replay left behind.
        dump(pkg);
        uci_element *e;
        uci_foreach_element(&pkg->saved_delta, e) applied++;
        // Unloading lets the next round load the same name again.
        ASSERT_EQ(uci_unload(ctx, pkg), UCI_OK);
    }
    EXPECT_GT(applied, 20); // the soup does reach the replay of real commands
}

TEST_F(LoadTest, LookupHelpers)
{
    conf.write("net", kNetwork);
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "net", &p), UCI_OK);
    uci_section *lan = uci_lookup_section(ctx, p, "lan");
    ASSERT_NE(lan, nullptr);
    EXPECT_STREQ(lan->type, "iface");
    EXPECT_FALSE(lan->anonymous);
    EXPECT_EQ(lan->package, p);
    EXPECT_STREQ(uci_lookup_option_string(ctx, lan, "proto"), "static");
    EXPECT_EQ(uci_lookup_option_string(ctx, lan, "dns"), nullptr); // a list
    uci_option *dns = uci_lookup_option(ctx, lan, "dns");
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(dns->type, UCI_TYPE_LIST);
    EXPECT_EQ(dns->section, lan);
    uci_element *item = list_to_element(dns->v.list.next);
    EXPECT_EQ(item->type, UCI_TYPE_ITEM);
    EXPECT_STREQ(item->name, "1.1.1.1");

    // err is reset first, so the UCI_ERR_NOTFOUND checked below can only come from this lookup.
    ctx->err = UCI_OK;
    EXPECT_EQ(uci_lookup_option(ctx, lan, "nope"), nullptr);
    EXPECT_EQ(ctx->err, UCI_ERR_NOTFOUND);
    // Section names are matched case-sensitively.
    EXPECT_EQ(uci_lookup_section(ctx, p, "LAN"), nullptr);

    int n = 0;
    uci_element *e;
    uci_foreach_element(&p->sections, e) n++;
    EXPECT_EQ(n, 3);
}

struct PtrCase {
    const char *tuple;
    int code;
    bool complete;
    const char *last; // name of ptr.last when complete
};

TEST_F(LoadTest, LookupPtr)
{
    conf.write("net", kNetwork);
    const PtrCase cases[] = {
        {"net", UCI_OK, true, "net"},
        {"net.lan.proto", UCI_OK, true, "proto"},
        {"net.@iface[1]", UCI_OK, true, "wan"},
        {"net.@iface[-1].proto", UCI_OK, true, "proto"},
        {"net.@[2]", UCI_OK, true, "r1"},
        {"net.@iface[5]", UCI_OK, false, nullptr},
        {"net.lan.nope", UCI_OK, false, nullptr},
        {"net.@iface[x]", UCI_ERR_INVAL, false, nullptr},
        {"net.@iface", UCI_ERR_INVAL, false, nullptr},
        {"missing.lan", UCI_ERR_NOTFOUND, false, nullptr},
        {"net.lan.a.b", UCI_ERR_PARSE, false, nullptr},
        {"net.lan.bad-opt", UCI_ERR_PARSE, false, nullptr},
    };
    for (const PtrCase &c : cases) {
        char buf[64];
        // uci_lookup_ptr takes a writable string and the tuples are string literals, so each one
        // is copied into a local buffer first.
        snprintf(buf, sizeof(buf), "%s", c.tuple);
        uci_ptr ptr;
        ASSERT_EQ(uci_lookup_ptr(ctx, &ptr, buf, true), c.code) << c.tuple;
        if (c.code != UCI_OK)
            continue;
        // An OK return without UCI_LOOKUP_COMPLETE means the syntax was fine but the element is
        // absent, as with index 5 or option nope.
        EXPECT_EQ((ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) != 0, c.complete) << c.tuple;
        if (c.complete) {
            EXPECT_STREQ(ptr.last->name, c.last) << c.tuple;
        }
    }
    char buf[] = "net.@iface[0]";
    uci_ptr ptr;
    // @-style section references need the extended flag; without it the same tuple is invalid.
    EXPECT_EQ(uci_lookup_ptr(ctx, &ptr, buf, false), UCI_ERR_INVAL);
}

TEST_F(LoadTest, InMemoryChanges)
{
    conf.write("net", kNetwork);
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "net", &p), UCI_OK);
    // These are writable arrays, for the same reason as in LookupPtr.
    char t1[] = "net.lan.proto=dhcp", t2[] = "net.lan.dns=9.9.9.9", t3[] = "net.wan.proto",
         t4[] = "net.r1=rule2", t5[] = "net.lan.proto=";
    uci_ptr ptr;
    ASSERT_EQ(uci_lookup_ptr(ctx, &ptr, t1, true), UCI_OK);
    ASSERT_EQ(uci_set(ctx, &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(ctx, &ptr, t2, true), UCI_OK);
    ASSERT_EQ(uci_add_list(ctx, &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(ctx, &ptr, t3, true), UCI_OK);
    ASSERT_EQ(uci_delete(ctx, &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(ctx, &ptr, t4, true), UCI_OK);
    ASSERT_EQ(uci_rename(ctx, &ptr), UCI_OK);
    uci_section *s = nullptr;
    ASSERT_EQ(uci_add_section(ctx, p, "alias", &s), UCI_OK);
    // The 04 follows the three sections already parsed. 4d8f is the same suffix the parser tests
    // show for type alias.
    EXPECT_STREQ(s->e.name, "cfg044d8f");
    EXPECT_TRUE(s->anonymous);
    EXPECT_EQ(dump(p), "lan=iface\nlan.proto='dhcp'\nlan.dns=['1.1.1.1','9.9.9.9']\n"
                       "wan=iface\nrule2=rule\ncfg044d8f=alias anon\n");
    ASSERT_EQ(uci_lookup_ptr(ctx, &ptr, t5, true), UCI_OK);
    ASSERT_EQ(uci_set(ctx, &ptr), UCI_OK); // empty value deletes
    EXPECT_EQ(uci_lookup_option(ctx, uci_lookup_section(ctx, p, "lan"), "proto"), nullptr);
}

TEST_F(LoadTest, ExportFormat)
{
    conf.write("net", "config iface lan\n\toption v 'it'\\''s'\n\tlist l a\n\tlist l 'b c'\n"
                      "config alias\n\toption x y\n");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "net", &p), UCI_OK);
    char *buf = nullptr;
    size_t len = 0;
    // Both exports go to one memory stream. buf and len are only read after fclose has flushed it.
    FILE *out = open_memstream(&buf, &len);
    ASSERT_EQ(uci_export(ctx, out, p, true), UCI_OK);
    // The first export writes the package header line. The second omits it but, with
    // UCI_FLAG_EXPORT_NAME, writes the generated name of the anonymous section. In both, values
    // are single-quoted and an embedded quote is written as '\''.
    ctx->flags = static_cast<uci_flags>(ctx->flags | UCI_FLAG_EXPORT_NAME);
    ASSERT_EQ(uci_export(ctx, out, p, false), UCI_OK);
    fclose(out);
    EXPECT_EQ(std::string(buf, len),
              "package net\n\nconfig iface 'lan'\n\toption v 'it'\\''s'\n\tlist l 'a'\n"
              "\tlist l 'b c'\n\nconfig alias\n\toption x 'y'\n\n"
              "\nconfig iface 'lan'\n\toption v 'it'\\''s'\n\tlist l 'a'\n"
              "\tlist l 'b c'\n\nconfig alias 'cfg024d8f'\n\toption x 'y'\n\n");
    free(buf);
}

TEST_F(LoadTest, ListConfigs)
{
    conf.write("zeta", "");
    conf.write("alpha", "");
    conf.write("with.dot", "");
    conf.write("bad name", "");
    ASSERT_EQ(mkdir(conf.file("adir").c_str(), 0700), 0);
    char **list = nullptr;
    ASSERT_EQ(uci_list_configs(ctx, &list), UCI_OK);
    ASSERT_NE(list, nullptr);
    std::string names;
    for (char **p = list; *p; p++)
        names += std::string(*p) + ";";
    free(list);
    // Names with a dot or a space are left out, as is the directory, and alpha comes before zeta
    // although zeta was written first.
    EXPECT_EQ(names, "alpha;zeta;");
}

TEST(Context, DefaultsAndDirectories)
{
    uci_context *ctx = uci_alloc_context();
    ASSERT_NE(ctx, nullptr);
    // A fresh context is strict, saves deltas and points at system directories, which is why the
    // fixture overrides them before touching files.
    EXPECT_EQ(ctx->flags, UCI_FLAG_STRICT | UCI_FLAG_SAVED_DELTA);
    EXPECT_STREQ(ctx->confdir, "/etc/config");
    EXPECT_STREQ(ctx->savedir, "/tmp/.uci");
    EXPECT_STREQ(ctx->conf2dir, "/var/run/uci");
    EXPECT_EQ(uci_set_confdir(ctx, nullptr), UCI_ERR_INVAL);
    ASSERT_EQ(uci_set_confdir(ctx, "/x"), UCI_OK);
    ASSERT_EQ(uci_set_confdir(ctx, "/y"), UCI_OK);
    // Setting the directory again replaces the earlier value.
    EXPECT_STREQ(ctx->confdir, "/y");
    ASSERT_EQ(uci_set_savedir(ctx, "/s"), UCI_OK);
    ASSERT_EQ(uci_add_delta_path(ctx, "/d"), UCI_OK);
    std::string path;
    uci_element *e;
    uci_foreach_element(&ctx->delta_path, e) path += std::string(e->name) + ";";
    // The default save directory stays in the delta path list, added paths follow it, and the
    // current save directory comes last. This matches the replay order checked in
    // DeltaDirectoriesApplyInOrderSaveDirLast.
    EXPECT_EQ(path, "/tmp/.uci;/d;/s;");
    uci_free_context(ctx);
}

} // namespace
