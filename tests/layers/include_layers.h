// The include check: every `#include "..."` of a source tree held against the layer table
// of docs/layers.md. It reports an include that runs back up (to a layer the including
// file's layer may not include, directly or through the layers below it), a file that
// belongs to no layer, and a circle of names (a header with its source) that include
// each other, unless the table lists that circle as known.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace include_layers {

struct Layer {
    std::string name;
    std::vector<std::string> files;  // "folder/", "folder/..." or "folder/name"
    std::vector<std::string> uses;   // names of layers; "all" for every layer
    // Of uses, those this layer may include but does not pass on to the layers above it
    // (written in parentheses in the table).
    std::set<std::string> usesKept;
};

struct LayerTable {
    std::vector<Layer> layers;
    std::vector<std::set<std::string>> knownCircles;  // names ("folder/name") of each
};

// Reads the two tables of the page: the rows under "## Layer order" (layer, files in
// backticks, layers it may include separated by commas, in parentheses those it does not
// pass on) and under "## Known circles" (names in backticks). False with a reason when a row is malformed or names a layer
// the table does not hold.
bool ParseLayerTable(std::string_view page, LayerTable* table, std::string* reason);

// The include lines of one source file: path relative to the tree's root, and the
// quoted paths it includes, as written.
struct SourceFile {
    std::string path;
    std::vector<std::string> includes;
};

// The quoted includes of a file's text, in order.
std::vector<std::string> QuotedIncludes(std::string_view text);

// Every C++ source and header below root (hidden folders and build trees left out: those
// named build*, and any holding a CMakeCache.txt), with its includes.
std::vector<SourceFile> ReadSourceTree(const std::string& root);

// One line per fault found, empty when the tree keeps the table.
std::vector<std::string> CheckIncludes(const std::vector<SourceFile>& files, const LayerTable& table);

}  // namespace include_layers
