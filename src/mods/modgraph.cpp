#include "mods/modgraph.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/app.h"
#include "archive/zipread.h"
#include "base/files.h"
#include "base/strings.h"
#include "mods/toml.h"

namespace {

// Metadata files are a few KB; anything far beyond is not one.
constexpr uint64_t kMetaLimit = 1 << 20;

// Dependencies on these ids are dropped before the presence check. A dependency on "minecraft" or
// "java", for instance, has no jar in the mods folder and would otherwise be listed as missing.
const std::set<std::string, std::less<>>& ignoredIds() {
  static const std::set<std::string, std::less<>> ids = {"minecraft", "fabricloader", "quilt_loader", "java",
                                                         "forge",     "neoforge",     "optifine",     "minecraftcraft"};
  return ids;
}

}  // namespace

Result<std::optional<ModMeta>> readFabricMeta(const std::string& jarPath) {
  auto zip = ZipReader::openFile(jarPath);
  if (!zip.ok()) return zip.error();
  auto idx = zip->find("fabric.mod.json");
  if (!idx) return err("fabric.mod.json: file does not exist");
  auto text = zip->read(*idx, kMetaLimit);
  if (!text.ok()) return text.error();
  auto j = parseJson(*text);
  // Text that is not JSON gives nullopt, just as decodeModMeta does for a wrong shape; errors are
  // kept for the archive and its entry.
  if (!j.ok()) return std::optional<ModMeta>();
  return decodeModMeta(*j);
}

std::optional<ModMeta> readModMeta(const std::string& jarPath) {
  auto zip = ZipReader::openFile(jarPath);
  if (!zip.ok()) return std::nullopt;
  auto entry = [&](const char* name) -> std::optional<std::string> {
    auto idx = zip->find(name);
    if (!idx) return std::nullopt;
    auto text = zip->read(*idx, kMetaLimit);
    if (!text.ok()) return std::nullopt;
    return std::move(*text);
  };
  if (auto text = entry("fabric.mod.json")) {
    auto j = parseJson(*text);
    return j.ok() ? decodeModMeta(*j) : std::nullopt;
  }
  for (const char* name : {"META-INF/neoforge.mods.toml", "META-INF/mods.toml"}) {
    auto text = entry(name);
    if (!text) continue;
    auto doc = parseToml(*text);
    if (!doc.ok()) return std::nullopt;
    // "${file.jarVersion}" is the jar's own version, from its manifest.
    std::string jarVersion;
    if (auto manifest = entry("META-INF/MANIFEST.MF"))
      for (const auto& line : split(*manifest, '\n'))
        if (startsWith(line, "Implementation-Version:")) jarVersion = trim(line.substr(23));
    return decodeModsToml(*doc, jarVersion);
  }
  if (auto text = entry("mcmod.info")) {
    auto j = parseJson(*text);
    return j.ok() ? decodeMcmodInfo(*j) : std::nullopt;
  }
  return std::nullopt;
}

Json modReportJson(const ModReport& r) {
  Json mods = Json::array(), missing = Json::array(), conflicts = Json::array(), cycles = Json::array();
  for (const auto& n : r.Mods)
    mods.push_back(Json{{"file", n.File},
                        {"id", n.ID},
                        {"name", n.Name},
                        {"version", n.Version},
                        {"depends", n.Depends},
                        {"breaks", n.Breaks}});
  for (const auto& m : r.Missing) missing.push_back(Json{{"mod", m.Mod}, {"dependsOn", m.DependsOn}});
  for (const auto& c : r.Conflicts) conflicts.push_back(Json{{"mod", c.Mod}, {"breaks", c.Breaks}});
  for (const auto& c : r.Cycles) cycles.push_back(c);
  return Json{{"mods", mods}, {"missing", missing}, {"conflicts", conflicts}, {"cycles", cycles}};
}

namespace {

// Only the mod ids are taken and the version texts are ignored. A null value, meaning the key was
// absent, gives an empty list.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> out;
  if (j.is_object())
    for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// OnPath marks an id whose visit is still running, so an edge to it closes a circle. Finished
// means all its edges were followed, so it is not entered again.
enum class Mark { Unvisited, OnPath, Finished };

// Depth-first walk recording one circle per back edge, read from the path
// stack against the direction of the edges.
class CycleSearch {
 public:
  // Keeps a reference, so the edge map must outlive the search.
  explicit CycleSearch(const std::map<std::string, std::vector<std::string>>& edges) : edges_(edges) {}

  void run(const std::vector<ModNode>& nodes) {
    // Starting from every node reaches groups of mods that are not connected to each other.
    for (const auto& n : nodes)
      if (!n.ID.empty() && mark(n.ID) == Mark::Unvisited) visit(n.ID);
  }
  std::vector<std::vector<std::string>> cycles;

 private:
  Mark mark(const std::string& id) const {
    auto it = marks_.find(id);
    return it == marks_.end() ? Mark::Unvisited : it->second;
  }
  void visit(const std::string& id) {
    marks_[id] = Mark::OnPath;
    stack_.push_back(id);
    if (auto it = edges_.find(id); it != edges_.end()) {
      for (const auto& t : it->second) {
        Mark m = mark(t);
        if (m == Mark::OnPath) {
          // With a needing b, b needing c and c needing a, the stack is a, b, c and t is a, which
          // records a, c, b, a. The first and last ids match, and a mod that depends on itself
          // gives a, a.
          std::vector<std::string> cycle{t};
          for (size_t i = stack_.size(); i-- > 0;) {
            cycle.push_back(stack_[i]);
            if (stack_[i] == t) break;
          }
          cycles.push_back(std::move(cycle));
        } else if (m == Mark::Unvisited) {
          visit(t);
        }
      }
    }
    // Leaving the stack and becoming Finished go together: the loop above relies on each OnPath id
    // still being on stack_.
    stack_.pop_back();
    marks_[id] = Mark::Finished;
  }

  const std::map<std::string, std::vector<std::string>>& edges_;
  std::map<std::string, Mark> marks_;
  std::vector<std::string> stack_;
};

}  // namespace

ModReport buildModReport(std::vector<ModNode> nodes) {
  ModReport r;
  std::set<std::string, std::less<>> present;
  // The set must be complete before any dependency is checked, because a mod may need one that
  // comes later in the list.
  for (const auto& n : nodes)
    if (!n.ID.empty()) present.insert(n.ID);
  const auto& ignored = ignoredIds();
  std::map<std::string, std::vector<std::string>> edges;
  for (const auto& n : nodes) {
    for (const auto& dep : keysOf(n.Depends)) {
      if (ignored.count(dep)) continue;
      if (!present.count(dep)) {
        r.Missing.push_back({n.Name, dep});
      } else if (!n.ID.empty()) {
        // Edges lead only to present ids. A node without an id can still report missing mods but
        // takes no part in circles.
        edges[n.ID].push_back(dep);
      }
    }
    // Conflicts are recorded from the declaring side; two mods that break each other give two
    // rows.
    for (const auto& b : keysOf(n.Breaks))
      if (present.count(b)) r.Conflicts.push_back({n.Name, b});
  }
  CycleSearch search(edges);
  search.run(nodes);
  r.Cycles = std::move(search.cycles);
  // Moved last, since the loops and the search read nodes until here.
  r.Mods = std::move(nodes);
  return r;
}

std::vector<ModNode> readModNodes(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> jars;  // name, path
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) continue;
    std::string name = it->path().filename().string();
    if (endsWith(name, ".disabled") || !endsWith(toLowerAscii(name), ".jar")) continue;
    jars.emplace_back(name, it->path().string());
  }
  std::sort(jars.begin(), jars.end());
  std::vector<ModNode> nodes;
  for (const auto& [name, path] : jars) {
    auto meta = readModMeta(path);
    if (!meta) continue;
    nodes.push_back(ModNode{name, meta->ID, meta->Name, meta->Version, meta->Depends, meta->Breaks});
  }
  return nodes;
}

ModReport analyzeModGraph(App& app) { return buildModReport(readModNodes(joinPath(app.instanceDir(), "mods"))); }
