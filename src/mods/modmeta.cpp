/*
 * Decodes a parsed fabric.mod.json into a ModMeta, accepting absent or null fields but rejecting
 * the whole document when a field it reads has the wrong type.
 */
#include "mods/modmeta.h"

namespace {

// A depends/breaks object: each value a version text or a list of them.
bool versionMap(const Json& j) {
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

// Only ever clears ok, so one flag, set to true beforehand, collects the outcome of several calls.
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
  m.Depends = keyOf(j, "depends");
  m.Breaks = keyOf(j, "breaks");
  if (!ok || !versionMap(m.Depends) || !versionMap(m.Breaks)) return std::nullopt;
  // Gives reports something to show; the name stays empty when the id is empty too.
  if (m.Name.empty()) m.Name = m.ID;
  return m;
}
