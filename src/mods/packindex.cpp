/*
 * Turns the text of a modpack's index into plain lists of downloads. Both decoders first run the
 * same shape check, which fails the whole document, and then walk the entries, where one that
 * lacks a needed value is skipped and the rest are kept. A document without a list gives an empty
 * result, not an error.
 */
#include "mods/packindex.h"

#include "base/json.h"
#include "base/strings.h"

namespace {

std::string strField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Zero stands for a missing key as well as for a value that is not an integer: "123" in quotes
// reads as 0.
long long intField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// Both formats list their files as objects under "files"; the list of the
// document, or null when it has none.
Result<Json> fileList(std::string_view text) {
  auto j = parseJson(text);
  if (!j.ok()) return j.error();
  if (!j->is_object()) return err("not a JSON object");
  auto files = j->find("files");
  // A null or absent list passes here, so the decoders test for an array again before they walk
  // it.
  if (files == j->end() || files->is_null()) return Json(std::move(*j));
  if (!files->is_array()) return err("files is not a list");
  for (const auto& f : *files)
    if (!f.is_object()) return err("an entry of files is not an object");
  return Json(std::move(*j));
}

}  // namespace

Result<MrIndex> decodeMrIndex(std::string_view text) {
  auto j = fileList(text);
  if (!j.ok()) return j.error();
  MrIndex out;
  if (auto files = j->find("files"); files != j->end() && files->is_array()) {
    for (const auto& f : *files) {
      std::string path = strField(f, "path");
      auto dl = f.find("downloads");
      // Only the first address is used. The tests run left to right, so [0] is reached only on an
      // array that has an element.
      if (path.empty() || dl == f.end() || !dl->is_array() || dl->empty() || !(*dl)[0].is_string()) continue;
      std::string sha1;
      if (auto h = f.find("hashes"); h != f.end() && h->is_object()) sha1 = toLowerAscii(strField(*h, "sha1"));
      out.files.push_back({std::move(path), (*dl)[0].get<std::string>(), std::move(sha1)});
    }
  }
  if (auto deps = j->find("dependencies"); deps != j->end() && deps->is_object())
    out.minecraft = strField(*deps, "minecraft");
  return out;
}

Result<CfManifest> decodeCfManifest(std::string_view text) {
  auto j = fileList(text);
  if (!j.ok()) return j.error();
  CfManifest out;
  if (auto files = j->find("files"); files != j->end() && files->is_array()) {
    for (const auto& f : *files) {
      long long project = intField(f, "projectID"), file = intField(f, "fileID");
      if (project == 0 || file == 0) continue;
      out.files.push_back({project, file});
    }
  }
  return out;
}
