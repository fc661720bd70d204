// The tree's includes against docs/layers.md, and the check itself on small made-up trees:
// that it finds an include running back up, a file of no layer and a new circle, and
// lets through what the table allows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/layers/include_layers.h"

namespace fs = std::filesystem;
using namespace include_layers;

namespace {

// Indents each fault by two spaces and puts it on its own line, so a failure message shows one
// fault per line.
std::string Listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// Holds the whole tree under TESSALINE_SOURCE_DIR to docs/layers.md; a table that fails to parse
// stops the test with the parser's reason.
TEST(IncludeLayers, TheTreeKeepsTheLayerTable) {
    std::ifstream in(std::string(TESSALINE_SOURCE_DIR) + "/docs/layers.md");
    ASSERT_TRUE(in) << "docs/layers.md cannot be read";
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LayerTable table;
    std::string reason;
    ASSERT_TRUE(ParseLayerTable(page, &table, &reason)) << reason;

    const std::vector<SourceFile> files = ReadSourceTree(TESSALINE_SOURCE_DIR);
    // Guards against a tree reader that finds nothing, since an empty file list would also yield
    // no faults and pass.
    ASSERT_GT(files.size(), 100u);
    const std::vector<std::string> faults = CheckIncludes(files, table);
    EXPECT_TRUE(faults.empty()) << "docs/layers.md is not kept:\n" << Listed(faults);
}

// low <- middle <- high, a layer named by single files, one that middle keeps to
// itself, and tests above all.
constexpr std::string_view kSmallTable = R"(# Layers
## Layer order
| Layer | Files | May include |
|---|---|---|
| low | `low/` | |
| hidden | `hidden/` | |
| middle | `middle/` | low, (hidden) |
| parts | `high/parts` | middle |
| high | `high/` | parts |
| tests | `tests/...` | all |

## Known circles
| Names | Why |
|---|---|
| `middle/a` `middle/b` | serve each other |
)";

// A parse failure is recorded but not fatal, so the calling test still runs against whatever table
// was read.
LayerTable SmallTable() {
    LayerTable table;
    std::string reason;
    EXPECT_TRUE(ParseLayerTable(kSmallTable, &table, &reason)) << reason;
    return table;
}

// A tree with the known circle and only downward includes.
std::vector<SourceFile> SoundTree() {
    // middle/b.h may include hidden/h.h because middle lists (hidden); high/window.cpp reaches low
    // through parts and middle. The tests file includes high/window.h, which is no file of the
    // tree, so an include's layer comes from its path alone.
    return {
        {"low/base.h", {}},
        {"low/base.cpp", {"low/base.h"}},
        {"middle/a.h", {"low/base.h"}},
        {"middle/a.cpp", {"middle/a.h", "middle/b.h"}},
        {"middle/b.h", {"hidden/h.h"}},
        {"middle/b.cpp", {"middle/b.h", "middle/a.h"}},
        {"high/parts.h", {"middle/a.h"}},
        {"high/window.cpp", {"high/parts.h", "low/base.h"}},
        {"tests/deep/window_test.cpp", {"high/window.h", "tests/deep/helper.h"}},
        {"tests/deep/helper.h", {}},
    };
}

// The sound tree must yield no fault at all, known circle included.
TEST(IncludeLayers, DownwardIncludesAndKnownCirclesPass) {
    const std::vector<std::string> faults = CheckIncludes(SoundTree(), SmallTable());
    EXPECT_TRUE(faults.empty()) << Listed(faults);
}

TEST(IncludeLayers, FindsWhatTheTableForbids) {
    struct Case {
        const char* what;
        SourceFile added;
        std::string fault;
    };
    // high/parts.cpp matches both `high/parts` and `high/`, yet is judged as layer parts, so the
    // single-file entry wins. hidden is refused to high because middle keeps it, and `tests/...`
    // covers tests/deep.
    const Case cases[] = {
        {"an include back up", {"low/up.cpp", {"middle/a.h"}},
         "low/up.cpp includes middle/a.h: layer low may not include layer middle"},
        {"two layers up", {"low/up.cpp", {"high/window.h"}},
         "low/up.cpp includes high/window.h: layer low may not include layer high"},
        {"a single file's layer reaching its folder's", {"high/parts.cpp", {"high/window.h"}},
         "high/parts.cpp includes high/window.h: layer parts may not include layer high"},
        {"a file of no layer", {"elsewhere/x.cpp", {}}, "elsewhere/x.cpp belongs to no layer"},
        {"an include of no layer", {"low/x.cpp", {"nowhere/y.h"}}, "low/x.cpp includes nowhere/y.h, which belongs to no layer"},
        {"a layer kept by the one below", {"high/window.cpp", {"hidden/h.h"}},
         "high/window.cpp includes hidden/h.h: layer high may not include layer hidden"},
        {"a layer reaching into tests", {"middle/c.cpp", {"tests/deep/helper.h"}},
         "middle/c.cpp includes tests/deep/helper.h: layer middle may not include layer tests"},
    };
    // Each case starts from a fresh sound tree, so exactly one fault, the added one, is expected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SourceFile> tree = SoundTree();
        tree.push_back(c.added);
        EXPECT_EQ(CheckIncludes(tree, SmallTable()), std::vector<std::string>{c.fault});
    }
}

// A header and its source count as one name, so low/base and low/other include each other. Sharing
// a layer does not excuse the circle.
TEST(IncludeLayers, FindsANewCircleInsideOneLayer) {
    std::vector<SourceFile> tree = SoundTree();
    tree.push_back({"low/other.h", {}});
    tree.push_back({"low/other.cpp", {"low/other.h", "low/base.h"}});
    // Index 1 is low/base.cpp only by SoundTree's order; reordering that list breaks this line.
    tree[1].includes.push_back("low/other.h");  // low/base.cpp
    EXPECT_EQ(CheckIncludes(tree, SmallTable()),
              std::vector<std::string>{"these include each other in a circle: low/base, low/other"});
}

// Known circles are matched as exact sets: once middle/c joins, the circle a, b, c is new, and the
// listed a, b is reported as gone.
TEST(IncludeLayers, AKnownCircleThatGrewOrWentIsReported) {
    std::vector<SourceFile> grown = SoundTree();
    grown.push_back({"middle/c.h", {"middle/a.h"}});
    grown[3].includes.push_back("middle/c.h");  // middle/a.cpp
    EXPECT_EQ(CheckIncludes(grown, SmallTable()),
              (std::vector<std::string>{
                  "these include each other in a circle: middle/a, middle/b, middle/c",
                  "a known circle no longer exists (remove it from the table): middle/a, middle/b"}));

    std::vector<SourceFile> broken = SoundTree();
    // With only its own header left, middle/b.cpp no longer reaches middle/a, so no circle remains
    // and only the stale table row is reported.
    broken[5].includes = {"middle/b.h"};  // middle/b.cpp no longer includes middle/a.h
    EXPECT_EQ(CheckIncludes(broken, SmallTable()),
              std::vector<std::string>{
                  "a known circle no longer exists (remove it from the table): middle/a, middle/b"});
}

// Each page must be refused with a non-empty reason: no Layer order section, an undeclared layer,
// files not in backticks, two layers including each other, a repeated layer name, or a circle of a
// single name.
TEST(IncludeLayers, RefusesATableThatCannotBeKept) {
    const struct {
        const char* what;
        std::string page;
    } cases[] = {
        {"no layers", "# nothing\n"},
        {"an unknown layer", "## Layer order\n| Layer | Files | May include |\n|---|---|---|\n| a | `a/` | b |\n"},
        {"a row without files", "## Layer order\n| Layer | Files | May include |\n|---|---|---|\n| a | a/ | |\n"},
        {"layers that include each other",
         "## Layer order\n| Layer | Files | May include |\n|---|---|---|\n| a | `a/` | b |\n| b | `b/` | a |\n"},
        {"a layer named twice",
         "## Layer order\n| Layer | Files | May include |\n|---|---|---|\n| a | `a/` | |\n| a | `b/` | |\n"},
        {"a circle of one name", "## Layer order\n| Layer | Files | May include |\n|---|---|---|\n| a | `a/` | |\n"
                                 "## Known circles\n| Names | Why |\n|---|---|\n| `a/x` | alone |\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayerTable table;
        std::string reason;
        EXPECT_FALSE(ParseLayerTable(c.page, &table, &reason));
        EXPECT_FALSE(reason.empty());
    }
}

TEST(IncludeLayers, ReadsQuotedIncludesOfSourcesOutsideBuildFolders) {
    // Angle-bracket includes are skipped, spaces around # and include are allowed, trailing
    // comments are dropped, and a commented-out include is ignored.
    EXPECT_EQ(QuotedIncludes("#include <vector>\n#include \"a/b.h\"\n  #  include \"c/d.h\" // why\n"
                             "// #include \"e/f.h\"\n"),
              (std::vector<std::string>{"a/b.h", "c/d.h"}));

    // The process id keeps parallel runs apart, and Cleanup's destructor removes the folder even
    // when an ASSERT leaves early.
    const fs::path root = fs::temp_directory_path() / ("include_layers_test." + std::to_string(getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{root};
    // build and build-asan are left out by name, out by its CMakeCache.txt, and .git as hidden.
    // docs holds only a .md file, which is no C++ source.
    for (const char* folder : {"low", "build", "build-asan", "out", ".git", "docs"}) fs::create_directories(root / folder);
    std::ofstream(root / "out/CMakeCache.txt") << "# a build tree\n";
    for (const char* file :
         {"low/a.h", "low/a.cpp", "build/gen.h", "build-asan/x.cpp", "out/moc.cpp", ".git/y.h", "docs/z.md"}) {
        std::ofstream(root / file) << "#include \"low/a.h\"\n";
    }
    const std::vector<SourceFile> files = ReadSourceTree(root.string());
    // Only the two files under low remain, expected in path order, a.cpp before a.h.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "low/a.cpp");
    EXPECT_EQ(files[1].path, "low/a.h");
    EXPECT_EQ(files[0].includes, std::vector<std::string>{"low/a.h"});
}

}  // namespace
