/*
 * Brings three metadata formats, already parsed into Json, to one ModMeta. decodeModMeta is
 * strict: a wrong type in the id, name, depends or breaks rejects the document. The other two take
 * the first mod, insist on an id and pass over dependencies they cannot use. They leave Depends
 * and Breaks null until there is an entry to store.
 */
#include "mods/modmeta.h"

#include "base/strings.h"

namespace {

// A depends/breaks object: each value a version text or a list of them.
bool versionMap(const Json& j) {
  // keyOf returns null for an absent key, so null has to pass.
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  for (const auto& [id, v] : j.items()) {
    if (v.is_string()) continue;
    if (!v.is_array()) return false;
    for (const auto& e : v)
      if (!e.is_string()) return false;
  }
  return true;
}

// ok is cleared on a wrong type but never set to true, so one flag can collect the outcome of
// several calls.
std::string optString(const Json& j, const char* key, bool& ok) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) {
    ok = false;
    return "";
  }
  return it->get<std::string>();
}

Json keyOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? Json() : *it;
}

}  // namespace

std::optional<ModMeta> decodeModMeta(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  bool ok = true;
  ModMeta m;
  m.ID = optString(j, "id", ok);
  m.Name = optString(j, "name", ok);
  // Read without the ok flag: an odd version does not reject the document.
  m.Version = jStr(j, "version");
  m.Depends = keyOf(j, "depends");
  m.Breaks = keyOf(j, "breaks");
  if (!ok || !versionMap(m.Depends) || !versionMap(m.Breaks)) return std::nullopt;
  // Neither id nor name is required here, so both can be empty in the result.
  if (m.Name.empty()) m.Name = m.ID;
  return m;
}

namespace {

// Dependencies on the loader and the game itself, as older mods name them.
bool loaderOrGame(const std::string& id) {
  for (const char* known : {"forge", "fml", "mcp", "minecraft", "neoforge"})
    if (equalsFoldAscii(id, known)) return true;
  return false;
}

}  // namespace

std::optional<ModMeta> decodeModsToml(const Json& doc, const std::string& jarVersion) {
  if (!doc.is_object()) return std::nullopt;
  auto mods = doc.find("mods");
  if (mods == doc.end() || !mods->is_array() || mods->empty() || !mods->front().is_object()) return std::nullopt;
  const Json& first = mods->front();
  ModMeta m;
  m.ID = jStr(first, "modId");
  if (m.ID.empty()) return std::nullopt;
  m.Name = jStr(first, "displayName", m.ID);
  m.Version = jStr(first, "version");
  if (m.Version == "${file.jarVersion}" && !jarVersion.empty()) m.Version = jarVersion;
  // Dependencies are grouped under the id of the mod that has them; just the first mod's list is
  // used. The pointer leads into doc and copies nothing.
  const Json* deps = nullptr;
  if (auto d = doc.find("dependencies"); d != doc.end() && d->is_object())
    if (auto own = d->find(m.ID); own != d->end() && own->is_array()) deps = &*own;
  if (!deps) return m;
  for (const auto& dep : *deps) {
    std::string id = jStr(dep, "modId");
    if (id.empty() || loaderOrGame(id)) continue;
    std::string range = jStr(dep, "versionRange", "*");
    std::string type = toLowerAscii(jStr(dep, "type"));
    auto mandatory = dep.find("mandatory");
    // A type, when given, overrides mandatory: "optional" with mandatory = true is not required.
    // Without a type, a missing mandatory means required, and a value that is not a boolean means
    // not required.
    bool required = type.empty() ? (mandatory == dep.end() || (mandatory->is_boolean() && mandatory->get<bool>()))
                                 : type == "required";
    Json& into = type == "incompatible" ? m.Breaks : m.Depends;
    if (!required && type != "incompatible") continue;
    if (into.is_null()) into = Json::object();
    // When an id is listed twice, the later range wins.
    into[id] = range;
  }
  return m;
}

std::optional<ModMeta> decodeMcmodInfo(const Json& doc) {
  // An object without "modList" stays selected and then fails the array check below.
  const Json* list = &doc;
  if (doc.is_object())
    if (auto l = doc.find("modList"); l != doc.end()) list = &*l;
  if (!list->is_array() || list->empty() || !list->front().is_object()) return std::nullopt;
  const Json& first = list->front();
  ModMeta m;
  m.ID = jStr(first, "modid");
  if (m.ID.empty()) return std::nullopt;
  m.Name = jStr(first, "name", m.ID);
  if (m.Name.empty()) m.Name = m.ID;
  m.Version = jStr(first, "version");
  if (auto req = first.find("requiredMods"); req != first.end() && req->is_array()) {
    for (const auto& r : *req) {
      if (!r.is_string()) continue;
      std::string text = r.get<std::string>(), range = "*";
      // "foo@[1.2,)" gives the id "foo" and the range "[1.2,)"; plain "foo" keeps "*". The range
      // is copied first because resize cuts it off. "@1" leaves an empty id and is skipped.
      if (auto at = text.find('@'); at != std::string::npos) {
        range = text.substr(at + 1);
        text.resize(at);
      }
      if (text.empty() || loaderOrGame(text)) continue;
      if (m.Depends.is_null()) m.Depends = Json::object();
      m.Depends[text] = range;
    }
  }
  return m;
}
