/*
 * Checks a source tree's quoted includes against a layer table written in Markdown.
 * ParseLayerTable reads the "Layer order" rows (a layer name, its files and folders in backticks,
 * and the layers it uses, with kept uses in parentheses) and the "Known circles" rows. It refuses
 * a malformed table, a layer named twice, an unknown used layer, or layers that use each other.
 * ReadSourceTree collects each source file's relative path and quoted includes. CheckIncludes
 * places every file and included path in its best-matching layer through LayerOrder, reports each
 * include its layer may not make, then reports include circles between units that the table does
 * not list, and listed circles that no longer occur.
 */
#include "tests/layers/include_layers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace include_layers {

namespace {

constexpr std::string_view kLayerSection = "Layer order";
constexpr std::string_view kCircleSection = "Known circles";
constexpr std::string_view kEveryLayer = "all";

// Only spaces and tabs are trimmed; a blank or all-whitespace text gives an empty string.
std::string Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Split always returns at least one part, with each part trimmed. An empty text gives one empty
// string, and "a,,b" gives "a", "", "b".
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        // When no separator is left, npos is passed as the length, which takes the rest of the
        // text.
        parts.push_back(Trimmed(text.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The words written in backticks in a cell.
std::vector<std::string> QuotedNames(std::string_view cell) {
    std::vector<std::string> names;
    // An unmatched final backtick is ignored, so "`a` `b" yields only "a".
    size_t start = cell.find('`');
    while (start != std::string_view::npos) {
        const size_t end = cell.find('`', start + 1);
        if (end == std::string_view::npos) break;
        names.emplace_back(cell.substr(start + 1, end - start - 1));
        start = cell.find('`', end + 1);
    }
    return names;
}

// The cells of a table row "| a | b |"; empty for a line that is no row, the header row
// (its first cell is `header`) or the rule under it.
std::vector<std::string> RowCells(std::string_view line, std::string_view header) {
    const std::string row = Trimmed(line);
    // After trimming, a row must begin and end with '|'. The inner text is split on '|', so "| x |
    // y |" gives the cells "x" and "y".
    if (row.size() < 2 || row.front() != '|' || row.back() != '|') return {};
    std::vector<std::string> cells = Split(std::string_view(row).substr(1, row.size() - 2), '|');
    if (cells.empty() || cells[0] == header || cells[0].starts_with("---")) return {};
    return cells;
}

// How closely a name of the table matches path: 0 for not at all; a file named on its
// own beats its folder, which beats a folder above it.
size_t MatchStrength(const std::string& name, const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (name.ends_with("/...")) {
        const std::string below = name.substr(0, name.size() - 3);
        return path.starts_with(below) ? below.size() : 0;
    }
    if (name.ends_with('/')) return folder == name ? 1000 + name.size() : 0;
    const size_t dot = path.rfind('.');
    // A dot that falls inside the folder part is not taken as an extension, so "a.b/c" keeps its
    // whole path as the stem.
    const std::string stem = dot == std::string::npos || dot < folder.size() ? path : path.substr(0, dot);
    return stem == name ? 100000 : 0;
}

// The name a file's header and source share: the path without its extension.
std::string UnitOf(const std::string& path) {
    // For example, "a/b.h" and "a/b.cpp" both give the unit "a/b", while "a.b/c" stays as it is.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

class LayerOrder {
public:
    // A layer may include the layers it uses and what each of those passes on; it passes
    // on in turn what it uses, except the uses it keeps.
    explicit LayerOrder(const LayerTable& table) : table_(table) {
        for (const Layer& layer : table.layers) {
            std::set<std::string>& reach = reach_[layer.name];
            for (const std::string& used : layer.uses) {
                if (used == kEveryLayer) {
                    for (const Layer& any : table.layers) reach.insert(any.name);
                    continue;
                }
                reach.insert(used);
                const std::set<std::string>& passed = PassedOn(used);
                reach.insert(passed.begin(), passed.end());
            }
        }
    }

    // The layer path belongs to; empty when none.
    std::string LayerOf(const std::string& path) const {
        // The highest strength wins. Because the comparison is strict, the first layer in table
        // order wins a tie, and a path that matches nothing (strength 0) leaves the name empty.
        size_t best = 0;
        std::string layerName;
        for (const Layer& layer : table_.layers) {
            for (const std::string& name : layer.files) {
                const size_t strength = MatchStrength(name, path);
                if (strength > best) {
                    best = strength;
                    layerName = layer.name;
                }
            }
        }
        return layerName;
    }

    bool MayInclude(const std::string& from, const std::string& to) const {
        // A layer may always include itself, whatever its uses say.
        if (from == to) return true;
        const auto reach = reach_.find(from);
        return reach != reach_.end() && reach->second.contains(to);
    }

private:
    // The layers that one that includes name may include through it.
    const std::set<std::string>& PassedOn(const std::string& name) {
        // Results are memoised by name, so a layer used by many others is worked out only once.
        const auto known = passedOn_.find(name);
        if (known != passedOn_.end()) return known->second;
        std::set<std::string> passed;
        for (const Layer& layer : table_.layers) {
            if (layer.name != name) continue;
            for (const std::string& used : layer.uses) {
                if (layer.usesKept.contains(used)) continue;
                if (used == kEveryLayer) {
                    for (const Layer& any : table_.layers) passed.insert(any.name);
                    continue;
                }
                passed.insert(used);
                const std::set<std::string>& further = PassedOn(used);
                passed.insert(further.begin(), further.end());
            }
        }
        // The result is stored only after the recursion has finished. It is returned by reference
        // into the std::map, which stays valid while later entries are added.
        return passedOn_[name] = std::move(passed);
    }

    const LayerTable& table_;
    std::map<std::string, std::set<std::string>> reach_;     // the layers each may include
    std::map<std::string, std::set<std::string>> passedOn_;  // see PassedOn
};

// The strongly connected groups of more than one name in graph (Tarjan's algorithm).
std::vector<std::vector<std::string>> Circles(const std::map<std::string, std::set<std::string>>& graph) {
    // index records the order in which names are first visited; lowest is the smallest index
    // reachable from a name through names still on the stack. When the two are equal, the name is
    // the root of a group, and the group is popped off the stack. Names that appear only as edge
    // targets are reached by the recursion.
    std::map<std::string, int> index, lowest;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> circles;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& name) {
        index[name] = lowest[name] = next++;
        stack.push_back(name);
        onStack.insert(name);
        const auto edges = graph.find(name);
        if (edges != graph.end()) {
            for (const std::string& to : edges->second) {
                if (!index.contains(to)) {
                    visit(to);
                    lowest[name] = std::min(lowest[name], lowest[to]);
                } else if (onStack.contains(to)) {
                    lowest[name] = std::min(lowest[name], index[to]);
                }
            }
        }
        if (lowest[name] != index[name]) return;
        std::vector<std::string> group;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            group.push_back(member);
        } while (member != name);
        // A single name is dropped even if it includes itself. Larger groups are sorted, so
        // messages and comparisons with the table do not depend on the order of the visit.
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            circles.push_back(std::move(group));
        }
    };
    for (const auto& [name, edges] : graph) {
        if (!index.contains(name)) visit(name);
    }
    return circles;
}

}  // namespace

bool ParseLayerTable(std::string_view page, LayerTable* table, std::string* reason) {
    *table = {};
    std::string section;
    std::istringstream lines{std::string(page)};
    std::string line;
    while (std::getline(lines, line)) {
        // A "## " heading switches the section; lines under any other heading are ignored.
        if (line.starts_with("## ")) {
            section = Trimmed(std::string_view(line).substr(3));
            continue;
        }
        if (section == kLayerSection) {
            const std::vector<std::string> cells = RowCells(line, "Layer");
            if (cells.empty()) continue;
            // A layer row needs exactly three cells, a non-empty name, and at least one backticked
            // file or folder.
            if (cells.size() != 3 || cells[0].empty() || QuotedNames(cells[1]).empty()) {
                *reason = "malformed layer row: " + line;
                return false;
            }
            Layer layer{cells[0], QuotedNames(cells[1]), {}, {}};
            for (std::string& used : Split(cells[2], ',')) {
                // A use written as "(core)" becomes the use "core" and is also recorded as kept,
                // so it is not passed on to the layers that use this one.
                if (used.size() > 2 && used.front() == '(' && used.back() == ')') {
                    used = used.substr(1, used.size() - 2);
                    layer.usesKept.insert(used);
                }
                // Empty parts, such as those from an empty Uses cell, are dropped, so such a layer
                // uses nothing.
                if (!used.empty()) layer.uses.push_back(std::move(used));
            }
            table->layers.push_back(std::move(layer));
        } else if (section == kCircleSection) {
            const std::vector<std::string> cells = RowCells(line, "Names");
            if (cells.empty()) continue;
            const std::vector<std::string> names = QuotedNames(cells[0]);
            if (names.size() < 2) {
                *reason = "a circle needs two names or more: " + line;
                return false;
            }
            // The names are kept as a set, so the order they are written in the cell does not
            // matter when circles are compared later.
            table->knownCircles.emplace_back(names.begin(), names.end());
        }
    }
    if (table->layers.empty()) {
        *reason = "no layer rows under \"## " + std::string(kLayerSection) + "\"";
        return false;
    }
    std::set<std::string> names;
    for (const Layer& layer : table->layers) {
        if (!names.insert(layer.name).second) {
            *reason = "layer named twice: " + layer.name;
            return false;
        }
    }
    // "all" stays out of the graph, so a layer that uses every layer is not counted as part of a
    // circle.
    std::map<std::string, std::set<std::string>> uses;
    for (const Layer& layer : table->layers) {
        for (const std::string& used : layer.uses) {
            if (used != kEveryLayer && !names.contains(used)) {
                *reason = "layer " + layer.name + " may include " + used + ", which the table does not hold";
                return false;
            }
            if (used != kEveryLayer) uses[layer.name].insert(used);
        }
    }
    const std::vector<std::vector<std::string>> circles = Circles(uses);
    if (!circles.empty()) {
        *reason = "the layers include each other: " + Joined(circles.front(), ", ");
        return false;
    }
    return true;
}

std::vector<std::string> QuotedIncludes(std::string_view text) {
    // Only quoted includes are collected, with spaces allowed around '#'; angle-bracket includes
    // never match.
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> includes;
    std::istringstream lines{std::string(text)};
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, kInclude)) includes.push_back(match[1]);
    }
    return includes;
}

std::vector<SourceFile> ReadSourceTree(const std::string& root) {
    static const std::set<std::string> kSourceExtensions = {".h", ".hpp", ".cpp", ".cc"};
    std::vector<SourceFile> files;
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string name = entry->path().filename().string();
        // Hidden folders, and build trees wherever they are and whatever their name.
        if (entry->is_directory() &&
            (name.starts_with('.') || name.starts_with("build") || fs::exists(entry->path() / "CMakeCache.txt"))) {
            // The folder itself is skipped, and disable_recursion_pending stops the iterator from
            // descending into it.
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file() || !kSourceExtensions.contains(entry->path().extension().string())) continue;
        std::ifstream in(entry->path());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Paths are stored relative to the root with '/' separators, the same form as the table's
        // names and the includes.
        files.push_back({fs::relative(entry->path(), root).generic_string(), QuotedIncludes(text)});
    }
    // Sorting by path makes the faults come out in a stable order.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

std::vector<std::string> CheckIncludes(const std::vector<SourceFile>& files, const LayerTable& table) {
    const LayerOrder order(table);
    std::vector<std::string> faults;
    std::set<std::string> paths;
    for (const SourceFile& file : files) paths.insert(file.path);

    std::map<std::string, std::set<std::string>> unitIncludes;
    for (const SourceFile& file : files) {
        const std::string from = order.LayerOf(file.path);
        if (from.empty()) {
            faults.push_back(file.path + " belongs to no layer");
            continue;
        }
        // Every placed file gets a unit node, even one whose includes add no edges.
        unitIncludes[UnitOf(file.path)];
        for (const std::string& include : file.includes) {
            const std::string to = order.LayerOf(include);
            if (to.empty()) {
                faults.push_back(file.path + " includes " + include + ", which belongs to no layer");
            } else if (!order.MayInclude(from, to)) {
                faults.push_back(file.path + " includes " + include + ": layer " + from + " may not include layer " +
                                 to);
            }
            // An edge is added only for an include that names a file in the tree and belongs to a
            // different unit. A source including its own header is therefore never an edge.
            if (paths.contains(include) && UnitOf(include) != UnitOf(file.path)) {
                unitIncludes[UnitOf(file.path)].insert(UnitOf(include));
            }
        }
    }

    // Marks which listed circles were actually found. Those left unmarked are reported, so the
    // table cannot keep stale entries.
    std::vector<bool> knownSeen(table.knownCircles.size(), false);
    for (const std::vector<std::string>& circle : Circles(unitIncludes)) {
        const std::set<std::string> members(circle.begin(), circle.end());
        // Circles are compared as sets, so a listed circle matches whatever order its names are
        // found in.
        const auto known = std::find(table.knownCircles.begin(), table.knownCircles.end(), members);
        if (known != table.knownCircles.end()) {
            knownSeen[static_cast<size_t>(known - table.knownCircles.begin())] = true;
        } else {
            faults.push_back("these include each other in a circle: " + Joined(circle, ", "));
        }
    }
    for (size_t i = 0; i < knownSeen.size(); ++i) {
        if (!knownSeen[i]) {
            const std::vector<std::string> names(table.knownCircles[i].begin(), table.knownCircles[i].end());
            faults.push_back("a known circle no longer exists (remove it from the table): " + Joined(names, ", "));
        }
    }
    return faults;
}

}  // namespace include_layers
