// SPDX-License-Identifier: MIT
// The plug-in search path and what it finds, in the test's own process: the folders in their
// order for each environment, the plug-ins a set of folders holds (first folder wins, what is no
// plug-in left out), and the escapes of the --list-plugins listing. The program's own run of
// --list-plugins is tested in PluginSearchTest.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pluginsearch/PluginSearch.h"

namespace {

namespace fs = std::filesystem;
using varnex::app::FoundPlugin;
using varnex::app::SearchPlaces;

TEST(PluginSearchPath, FoldersComeInTheirOrderForEachEnvironment) {
    struct Case {
        const char* label;
        SearchPlaces places;
        std::vector<std::string> dirs;
    };
    const Case cases[] = {
        {"everything given", {"/first", "/opt/kit/bin", "/data", "/home/u"},
         {"/first", "/opt/kit/lib/varnex/plugins", "/opt/kit/bin", "/data/varnex/plugins"}},
        {"no --plugin-dir, no first folder", {"", "/opt/kit/bin", "/data", "/home/u"},
         {"/opt/kit/lib/varnex/plugins", "/opt/kit/bin", "/data/varnex/plugins"}},
        {"the installed program", {"", "/usr/bin", "", "/home/u"},
         {"/usr/lib/varnex/plugins", "/usr/bin", "/home/u/.local/share/varnex/plugins"}},
        {"a relative XDG_DATA_HOME falls back to HOME's", {"", "/usr/bin", "data", "/home/u"},
         {"/usr/lib/varnex/plugins", "/usr/bin", "/home/u/.local/share/varnex/plugins"}},
        {"a relative HOME gives no user folder", {"", "/usr/bin", "", "home"}, {"/usr/lib/varnex/plugins", "/usr/bin"}},
        {"neither set", {"", "/usr/bin", "", ""}, {"/usr/lib/varnex/plugins", "/usr/bin"}},
        {"a relative --plugin-dir stays as given", {"plugins", "/usr/bin", "/data", ""},
         {"plugins", "/usr/lib/varnex/plugins", "/usr/bin", "/data/varnex/plugins"}},
        {"a build tree", {"", "/src/build/ci/bin", "", ""}, {"/src/build/ci/lib/varnex/plugins", "/src/build/ci/bin"}},
        {"a program folder with dots is made normal", {"", "/opt/kit/bin/../bin", "", ""},
         {"/opt/kit/lib/varnex/plugins", "/opt/kit/bin/../bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(varnex::app::PluginSearchPath(c.places), c.dirs);
    }
}

// The running program's path: the installed folder is the one the validator takes its companion
// from, and the same one the search path holds second when --plugin-dir is given.
TEST(PluginSearchPath, TheProcessesPathHoldsItsInstalledFolderAfterPluginDir) {
    const std::vector<std::string> dirs = varnex::app::PluginSearchPath("/first");
    ASSERT_GE(dirs.size(), 3u);
    EXPECT_EQ(dirs[0], "/first");
    EXPECT_EQ(dirs[1], varnex::app::InstalledPluginFolder());
    EXPECT_EQ(dirs[2], fs::read_symlink("/proc/self/exe").parent_path().string());
}

class PluginFolders : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnex-search-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    std::string file(const std::string& name, const std::string& text = "not really a library\n") {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }
    fs::path root_;
};

// Every kind of entry a plug-in folder can hold, and a name in two folders: the listing names
// what `--plugin NAME` loads, and nothing it could not load.
TEST_F(PluginFolders, EachNameFindsTheFirstFoldersRegularFile) {
    file("a/One.so");
    file("b/One.so");
    file("b/Two.so");
    file("a/libvarnex.so");          // a shared library beside the program
    file("a/.so");                   // no name
    file("a/Three.so.so");           // "Three.so" is taken as the file's whole name
    file("a/notes.txt");             // no library
    file("a/Sub.so/Inner.so");       // a folder named like a plug-in, and what is in it
    file("b/Ctrl\nName\x1b[31m.so"); // a name no terminal should see raw
    fs::create_symlink(root_ / "b/Two.so", root_ / "a/Link.so");
    fs::create_symlink(root_ / "b/gone.so", root_ / "a/Dangling.so");
    const std::vector<FoundPlugin> found =
        varnex::app::FindPlugins({(root_ / "a").string(), "/nonexistent/varnex", (root_ / "b").string()});
    const std::string a = (root_ / "a").string() + "/";
    const std::string b = (root_ / "b").string() + "/";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const FoundPlugin& plugin : found) {
        pairs.emplace_back(plugin.name, plugin.path);
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"Ctrl\nName\x1b[31m", b + "Ctrl\nName\x1b[31m.so"},
                                                                       {"Link", a + "Link.so"},
                                                                       {"One", a + "One.so"},
                                                                       {"Two", b + "Two.so"}}));
    EXPECT_EQ(varnex::app::PluginListing(found), "Ctrl\\nName\\e[31m\t" + b + "Ctrl\\nName\\e[31m.so\n" + "Link\t" + a +
                                                     "Link.so\n" + "One\t" + a + "One.so\n" + "Two\t" + b + "Two.so\n");
}

// A relative folder is taken from the working folder, and the path printed is absolute.
TEST_F(PluginFolders, ARelativeFolderIsTakenFromTheWorkingFolder) {
    file("rel/plugins/Here.so");
    const fs::path before = fs::current_path();
    fs::current_path(root_ / "rel");
    const std::vector<FoundPlugin> found = varnex::app::FindPlugins({"plugins", "./plugins/../plugins"});
    fs::current_path(before);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Here");
    EXPECT_EQ(found[0].path, (root_ / "rel/plugins/Here.so").string());
}

TEST(PluginListing, FieldsHoldNoTabNoLineBreakAndReadBackUnambiguously) {
    struct Case {
        const char* label;
        std::string text;
        std::string field;
    };
    const Case cases[] = {
        {"plain", "AeriloPlugin", "AeriloPlugin"},
        {"blanks stay", "My Plugin", "My Plugin"},
        {"UTF-8 stays", "Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"a tab", "a\tb", "a\\tb"},
        {"a line feed and a carriage return", "a\nb\r", "a\\nb\\r"},
        {"an escape sequence", "\x1b]0;title\x07", "\\e]0;title\\x07"},
        {"a C1 control", "a\xc2\x9b" "31m", "a\\xc2\\x9b31m"},
        {"a byte that is no UTF-8", "a\xff", "a\\xff"},
        {"a backslash", "a\\b", "a\\\\b"},
        {"a written escape is no escape", "a\\n", "a\\\\n"},
        {"DEL", "a\x7f", "a\\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(varnex::app::ListingField(c.text), c.field);
    }
    EXPECT_EQ(varnex::app::PluginListing({{"a\tb", "/x/a\tb.so"}}), "a\\tb\t/x/a\\tb.so\n");
}

} // namespace
