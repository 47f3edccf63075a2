// JSON form of descriptors and of the version list. Decoding is strict about
// JSON types (a yes/no where an object belongs fails) and quiet about
// unknown keys and nulls, which the published documents vary in.
#include "versions/descriptor.h"

#include "base/strings.h"

namespace {

// Walks one document, remembering the first type mismatch with its path.
class Decoder {
 public:
  // The pointer is kept, not the text, so what must outlive the decoder; both users pass a string
  // literal. It opens the error message.
  explicit Decoder(const char* what) : what_(what) {}
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Later mismatches are dropped, so decoding may run on after a failure and the caller still
  // reports the first one. That is why most steps below do not test failed() themselves.
  void fail(const std::string& where, const char* want) {
    if (error_.empty()) error_ = strf("%s格式错误：%s 应为%s", what_, where.c_str(), want);
  }

  // Field present and not null.
  static const Json* field(const Json& obj, const char* key) {
    // find gives end() on a value that is not an object, so such a value reads as having no
    // fields. The pointer returned looks into the document and is valid only while that document
    // lives unchanged.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // An absent or null field leaves out untouched, so the default set by the struct survives. The
  // same holds for integer and boolean.
  void text(const Json& obj, const char* key, const std::string& where, std::string& out) {
    const Json* v = field(obj, key);
    if (!v) return;
    if (!v->is_string()) return fail(join(where, key), "文本");
    out = v->get<std::string>();
  }

  void integer(const Json& obj, const char* key, const std::string& where, int64_t& out) {
    const Json* v = field(obj, key);
    if (!v) return;
    // A number written with a fraction is refused even when it is whole: 17 passes, 17.0 is parsed
    // as a float and fails.
    if (!v->is_number_integer()) return fail(join(where, key), "整数");
    out = v->get<int64_t>();
  }

  void boolean(const Json& obj, const char* key, const std::string& where, bool& out) {
    const Json* v = field(obj, key);
    if (!v) return;
    if (!v->is_boolean()) return fail(join(where, key), "是/否");
    out = v->get<bool>();
  }

  // The object at key, or null when absent; a non-object fails.
  const Json* object(const Json& obj, const char* key, const std::string& where) {
    // Null comes back both for an absent field and for a wrong type; callers just skip the block,
    // and the difference shows only in failed().
    const Json* v = field(obj, key);
    if (v && !v->is_object()) {
      fail(join(where, key), "对象");
      return nullptr;
    }
    return v;
  }

  const Json* array(const Json& obj, const char* key, const std::string& where) {
    const Json* v = field(obj, key);
    if (v && !v->is_array()) {
      fail(join(where, key), "列表");
      return nullptr;
    }
    return v;
  }

  // Builds the path shown in errors: "libraries[3]" and "name" give "libraries[3].name", while at
  // the top level, where the path is empty, the key stands alone.
  static std::string join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }
  static std::string at(const std::string& where, size_t i) { return strf("%s[%zu]", where.c_str(), i); }

 private:
  const char* what_;
  std::string error_;
};

void decodeDownload(Decoder& d, const Json& j, const std::string& w, Download& out) {
  d.text(j, "path", w, out.Path);
  d.text(j, "sha1", w, out.Sha1);
  d.integer(j, "size", w, out.Size);
  d.text(j, "url", w, out.URL);
}

void decodeRules(Decoder& d, const Json& obj, const std::string& w, std::vector<Rule>& out) {
  const Json* list = d.array(obj, "rules", w);
  if (!list) return;
  std::string lw = Decoder::join(w, "rules");
  for (size_t i = 0; i < list->size(); i++) {
    const Json& rj = (*list)[i];
    std::string rw = Decoder::at(lw, i);
    // A null entry is passed over but still counts in i, so the index in an error is the position
    // in the document, not in out.
    if (rj.is_null()) continue;
    // Rules read so far stay in out. That does no harm, because the whole descriptor is given up
    // once a failure is recorded.
    if (!rj.is_object()) return d.fail(rw, "对象");
    Rule r;
    d.text(rj, "action", rw, r.Action);
    if (const Json* os = d.object(rj, "os", rw)) {
      std::string ow = Decoder::join(rw, "os");
      d.text(*os, "name", ow, r.OS.Name);
      d.text(*os, "arch", ow, r.OS.Arch);
      d.text(*os, "version", ow, r.OS.Version);
    }
    if (const Json* feats = d.object(rj, "features", rw)) {
      for (auto it = feats->begin(); it != feats->end(); ++it) {
        // The value is tested directly and not through field, so a null feature is an error here,
        // unlike a null "os" or "action".
        if (!it->is_boolean()) return d.fail(Decoder::join(rw, "features." + it.key()), "是/否");
        r.Features[it.key()] = it->get<bool>();
      }
    }
    out.push_back(std::move(r));
  }
}

void decodeLibrary(Decoder& d, const Json& j, const std::string& w, Library& lib) {
  d.text(j, "name", w, lib.Name);
  if (const Json* dl = d.object(j, "downloads", w)) {
    std::string dw = Decoder::join(w, "downloads");
    if (const Json* a = d.object(*dl, "artifact", dw))
      decodeDownload(d, *a, Decoder::join(dw, "artifact"), lib.Downloads.Artifact);
    if (const Json* cl = d.object(*dl, "classifiers", dw)) {
      for (auto it = cl->begin(); it != cl->end(); ++it) {
        std::string cw = Decoder::join(dw, "classifiers." + it.key());
        // A null classifier is skipped before operator[] below would create an empty entry for its
        // key.
        if (it->is_null()) continue;
        if (!it->is_object()) return d.fail(cw, "对象");
        decodeDownload(d, *it, cw, lib.Downloads.Classifiers[it.key()]);
      }
    }
  }
  if (const Json* nat = d.object(j, "natives", w)) {
    for (auto it = nat->begin(); it != nat->end(); ++it) {
      // No null is let through here: each native must be a text, as must each entry of "exclude"
      // below.
      if (!it->is_string()) return d.fail(Decoder::join(w, "natives." + it.key()), "文本");
      lib.Natives[it.key()] = it->get<std::string>();
    }
  }
  if (const Json* ex = d.object(j, "extract", w)) {
    std::string ew = Decoder::join(w, "extract");
    if (const Json* excl = d.array(*ex, "exclude", ew)) {
      for (size_t i = 0; i < excl->size(); i++) {
        if (!(*excl)[i].is_string()) return d.fail(Decoder::at(Decoder::join(ew, "exclude"), i), "文本");
        lib.Extract.Exclude.push_back((*excl)[i].get<std::string>());
      }
    }
  }
  decodeRules(d, j, w, lib.Rules);
  d.text(j, "url", w, lib.URL);
  // Older loader descriptors write "serverreq": true; only the object form
  // carries anything worth keeping.
  if (const Json* sr = Decoder::field(j, "serverreq"); sr && sr->is_object()) {
    // Once the value is an object the usual strictness returns: an "id" that is not a text fails
    // the descriptor.
    std::string sw = Decoder::join(w, "serverreq");
    d.text(*sr, "id", sw, lib.ServerReq.ID);
    d.text(*sr, "path", sw, lib.ServerReq.Path);
  }
}

// Reads one argument list whose entries are either a bare text or an object with rules and a
// value. Plain is cleared for the object form alone, and argumentsJson relies on it to choose
// which form to write.
void decodeArguments(Decoder& d, const Json& list, const std::string& w, std::vector<Argument>& out) {
  for (size_t i = 0; i < list.size(); i++) {
    const Json& e = list[i];
    std::string ew = Decoder::at(w, i);
    Argument a;
    if (e.is_string()) {
      a.Text = e.get<std::string>();
    } else if (e.is_object()) {
      a.Plain = false;
      decodeRules(d, e, ew, a.Rules);
      if (const Json* v = Decoder::field(e, "value")) {
        if (v->is_string()) {
          // A single text is stored as a list of one, so readers of Value meet one shape;
          // ValueIsList keeps the difference for writing it back.
          a.Value.push_back(v->get<std::string>());
        } else if (v->is_array()) {
          a.ValueIsList = true;
          for (size_t k = 0; k < v->size(); k++) {
            if (!(*v)[k].is_string()) return d.fail(Decoder::at(Decoder::join(ew, "value"), k), "文本");
            a.Value.push_back((*v)[k].get<std::string>());
          }
        } else {
          return d.fail(Decoder::join(ew, "value"), "文本或列表");
        }
      }
    } else if (e.is_null()) {
      // Null entries vanish from the list, so positions in out can be lower than those in the
      // document.
      continue;
    } else {
      return d.fail(ew, "文本或对象");
    }
    out.push_back(std::move(a));
  }
}

void decodeAssetIndex(Decoder& d, const Json& j, const std::string& w, AssetIndex& ai) {
  d.text(j, "id", w, ai.ID);
  d.text(j, "sha1", w, ai.Sha1);
  d.integer(j, "size", w, ai.Size);
  d.integer(j, "totalSize", w, ai.TotalSize);
  d.text(j, "url", w, ai.URL);
  d.boolean(j, "virtual", w, ai.Virtual);
  d.boolean(j, "map_to_resources", w, ai.MapToResources);
}

// All four keys are written even when empty or 0; read back, they give the same Download.
Json downloadJson(const Download& dl) {
  return Json{{"path", dl.Path}, {"sha1", dl.Sha1}, {"size", dl.Size}, {"url", dl.URL}};
}

Json rulesJson(const std::vector<Rule>& rules) {
  Json out = Json::array();
  for (const auto& r : rules) {
    Json rj{{"action", r.Action}};
    // "os" appears only when one of its fields is set, so a rule read with an empty "os" object is
    // written without it. The decoder reads both forms alike.
    if (!r.OS.Name.empty() || !r.OS.Arch.empty() || !r.OS.Version.empty()) {
      Json os = Json::object();
      if (!r.OS.Name.empty()) os["name"] = r.OS.Name;
      if (!r.OS.Arch.empty()) os["arch"] = r.OS.Arch;
      if (!r.OS.Version.empty()) os["version"] = r.OS.Version;
      rj["os"] = os;
    }
    if (!r.Features.empty()) {
      Json f = Json::object();
      for (const auto& [k, v] : r.Features) f[k] = v;
      rj["features"] = f;
    }
    out.push_back(std::move(rj));
  }
  return out;
}

Json libraryJson(const Library& lib) {
  Json classifiers = Json::object();
  for (const auto& [k, v] : lib.Downloads.Classifiers) classifiers[k] = downloadJson(v);
  Json natives = Json::object();
  for (const auto& [k, v] : lib.Natives) natives[k] = v;
  // The double braces matter: nlohmann turns a list made up of pairs that start with a text into
  // an object. A "serverreq" that was only true comes out as an object with empty fields.
  return Json{{"name", lib.Name},
              {"downloads", {{"artifact", downloadJson(lib.Downloads.Artifact)}, {"classifiers", classifiers}}},
              {"natives", natives},
              {"extract", {{"exclude", lib.Extract.Exclude}}},
              {"rules", rulesJson(lib.Rules)},
              {"url", lib.URL},
              {"serverreq", {{"id", lib.ServerReq.ID}, {"path", lib.ServerReq.Path}}}};
}

Json argumentsJson(const std::vector<Argument>& list) {
  Json out = Json::array();
  for (const auto& a : list) {
    if (a.Plain) {
      out.push_back(a.Text);
      continue;
    }
    // Restores the shape that was read: "x" stays a text, ["x"] stays a list because of
    // ValueIsList, and an argument without any value is written as an empty list.
    Json v = (a.ValueIsList || a.Value.size() != 1) ? Json(a.Value) : Json(a.Value.front());
    out.push_back(Json{{"rules", rulesJson(a.Rules)}, {"value", v}});
  }
  return out;
}

}  // namespace

// Fills a VersionDetail field by field from a parsed document. Missing parts keep their defaults,
// so a descriptor without an "id" still decodes; callers that need a field must test it
// themselves.
Result<VersionDetail> decodeVersionDetail(const Json& j) {
  if (!j.is_object()) return err("版本描述格式错误：应为对象");
  Decoder d("版本描述");
  VersionDetail v;
  d.text(j, "id", "", v.ID);
  d.text(j, "type", "", v.Type);
  d.text(j, "mainClass", "", v.MainClass);
  d.text(j, "inheritsFrom", "", v.InheritsFrom);
  d.text(j, "assets", "", v.Assets);
  if (const Json* ai = d.object(j, "assetIndex", "")) decodeAssetIndex(d, *ai, "assetIndex", v.AssetIndex);
  if (const Json* dl = d.object(j, "downloads", "")) {
    if (const Json* c = d.object(*dl, "client", "downloads"))
      decodeDownload(d, *c, "downloads.client", v.Downloads.Client);
    if (const Json* s = d.object(*dl, "server", "downloads"))
      decodeDownload(d, *s, "downloads.server", v.Downloads.Server);
  }
  if (const Json* libs = d.array(j, "libraries", "")) {
    // The failed() test ends the loop early, since nothing after the first mismatch can change the
    // result.
    for (size_t i = 0; i < libs->size() && !d.failed(); i++) {
      const Json& lj = (*libs)[i];
      std::string w = Decoder::at("libraries", i);
      if (lj.is_null()) continue;
      if (!lj.is_object()) {
        d.fail(w, "对象");
        break;
      }
      Library lib;
      decodeLibrary(d, lj, w, lib);
      v.Libraries.push_back(std::move(lib));
    }
  }
  if (const Json* jv = d.object(j, "javaVersion", "")) {
    d.text(*jv, "component", "javaVersion", v.JavaVersion.Component);
    d.integer(*jv, "majorVersion", "javaVersion", v.JavaVersion.MajorVersion);
  }
  if (const Json* args = d.object(j, "arguments", "")) {
    if (const Json* g = d.array(*args, "game", "arguments")) decodeArguments(d, *g, "arguments.game", v.Arguments.Game);
    if (const Json* jvm = d.array(*args, "jvm", "arguments"))
      decodeArguments(d, *jvm, "arguments.jvm", v.Arguments.Jvm);
  }
  d.text(j, "minecraftArguments", "", v.MinecraftArguments);
  d.text(j, "releaseTime", "", v.ReleaseTime);
  d.integer(j, "complianceLevel", "", v.ComplianceLevel);
  // Logging is kept as raw JSON and not decoded, so its inner types are not checked here;
  // clientLogging picks out the parts it needs later.
  if (const Json* lg = d.object(j, "logging", "")) v.Logging = *lg;
  // The one place where recorded failures turn into a result. Decoding added after this test would
  // have its mismatches lost.
  if (d.failed()) return err(d.error());
  return v;
}

Result<VersionDetail> parseVersionDetail(const std::string& text) {
  auto j = parseJson(text);
  if (!j.ok()) return j.error();
  return decodeVersionDetail(*j);
}

// Writes the fields the decoder knows, so any other key of the source document is lost on the way
// through, except inside "logging". A new field has to be added here and in decodeVersionDetail
// together.
Json versionDetailToJson(const VersionDetail& d) {
  const AssetIndex& ai = d.AssetIndex;
  Json libs = Json::array();
  for (const auto& lib : d.Libraries) libs.push_back(libraryJson(lib));
  Json out{{"id", d.ID},
           {"type", d.Type},
           {"mainClass", d.MainClass},
           {"inheritsFrom", d.InheritsFrom},
           {"assets", d.Assets},
           {"assetIndex",
            {{"id", ai.ID},
             {"sha1", ai.Sha1},
             {"size", ai.Size},
             {"totalSize", ai.TotalSize},
             {"url", ai.URL},
             {"virtual", ai.Virtual},
             {"map_to_resources", ai.MapToResources}}},
           {"downloads", {{"client", downloadJson(d.Downloads.Client)}, {"server", downloadJson(d.Downloads.Server)}}},
           {"libraries", libs},
           {"javaVersion", {{"component", d.JavaVersion.Component}, {"majorVersion", d.JavaVersion.MajorVersion}}},
           {"arguments", {{"game", argumentsJson(d.Arguments.Game)}, {"jvm", argumentsJson(d.Arguments.Jvm)}}},
           {"minecraftArguments", d.MinecraftArguments},
           {"releaseTime", d.ReleaseTime},
           {"complianceLevel", d.ComplianceLevel}};
  // Left out when absent instead of written as null, the value Logging holds when the document had
  // no such block.
  if (!d.Logging.is_null()) out["logging"] = d.Logging;
  return out;
}

ClientLogging clientLogging(const VersionDetail& d) {
  ClientLogging out;
  // Each level is tested before it is entered, so a missing or odd block yields the default result
  // and no error.
  if (!d.Logging.is_object()) return out;
  auto c = d.Logging.find("client");
  if (c == d.Logging.end() || !c->is_object()) return out;
  out.Argument = jStr(*c, "argument");
  out.Type = jStr(*c, "type");
  auto f = c->find("file");
  // "file" is optional: without it the argument and type are still returned, with the file fields
  // at their defaults.
  if (f != c->end() && f->is_object()) {
    out.FileID = jStr(*f, "id");
    out.FileSha1 = jStr(*f, "sha1");
    out.FileURL = jStr(*f, "url");
    out.FileSize = jInt(*f, "size");
  }
  return out;
}

// Works like decodeVersionDetail: mismatches gather in one Decoder and are reported at the end.
// Entries keep their order from the document, which findVersion depends on when an ID occurs
// twice.
Result<VersionManifest> decodeManifest(const Json& j) {
  if (!j.is_object()) return err("版本清单格式错误：应为对象");
  Decoder d("版本清单");
  VersionManifest m;
  if (const Json* latest = d.object(j, "latest", "")) {
    d.text(*latest, "release", "latest", m.LatestRelease);
    d.text(*latest, "snapshot", "latest", m.LatestSnapshot);
  }
  if (const Json* list = d.array(j, "versions", "")) {
    for (size_t i = 0; i < list->size() && !d.failed(); i++) {
      const Json& e = (*list)[i];
      std::string w = Decoder::at("versions", i);
      if (e.is_null()) continue;
      if (!e.is_object()) {
        d.fail(w, "对象");
        break;
      }
      VersionEntry v;
      d.text(e, "id", w, v.ID);
      d.text(e, "type", w, v.Type);
      d.text(e, "url", w, v.URL);
      d.text(e, "time", w, v.Time);
      d.text(e, "releaseTime", w, v.ReleaseTime);
      d.text(e, "sha1", w, v.Sha1);
      m.Versions.push_back(std::move(v));
    }
  }
  if (d.failed()) return err(d.error());
  return m;
}

Result<VersionManifest> parseManifest(const std::string& text) {
  auto j = parseJson(text);
  if (!j.ok()) return j.error();
  return decodeManifest(*j);
}

GameOf gameOf(const VersionDetail& d) {
  // A descriptor that inherits names its parent as the game version; one that stands alone is its
  // own. The second field stays empty until a loader is recognised.
  GameOf g{d.InheritsFrom.empty() ? d.ID : d.InheritsFrom, ""};
  // NeoForge first: its early builds carry Forge's libraries too.
  bool forge = false;
  for (const auto& lib : d.Libraries) {
    const std::string& n = lib.Name;
    if (startsWith(n, "net.neoforged:") || startsWith(n, "net.neoforged.")) return {g.mc, "neoforge"};
    if (startsWith(n, "org.quiltmc:quilt-loader:")) return {g.mc, "quilt"};
    if (startsWith(n, "net.fabricmc:fabric-loader:")) return {g.mc, "fabric"};
    // Only noted, not returned, because a NeoForge library may follow later in the list. The other
    // loaders end the search at their first match.
    forge = forge || startsWith(n, "net.minecraftforge:") || startsWith(n, "net.minecraftforge.");
  }
  if (forge) return {g.mc, "forge"};
  // Fallback for inheriting descriptors whose libraries tell nothing: the ID "a-fabric-b" contains
  // "-fabric-" and gives "fabric". The dash on both sides keeps "-forge-" from matching inside
  // "-neoforge-".
  if (!d.InheritsFrom.empty())
    for (const char* kind : {"neoforge", "forge", "quilt", "fabric"})
      if (contains(d.ID, std::string("-") + kind + "-")) return {g.mc, kind};
  return g;
}

// Returns the first match, or null when there is none. The pointer refers into m.Versions, so it
// must not outlive the manifest or be used after that list changes.
const VersionEntry* findVersion(const VersionManifest& m, const std::string& id) {
  for (const auto& v : m.Versions)
    if (v.ID == id) return &v;
  return nullptr;
}
