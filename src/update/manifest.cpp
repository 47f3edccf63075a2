/*
 * Turns the update service's JSON into plain structs, and package paths into destinations. The
 * decoders form a chain: the pointer gives the manifest's address, the manifest may announce a
 * package, and the package lists file actions. The actions and host names themselves are checked
 * later, in applyPackage.
 */
#include "update/manifest.h"

#include "base/files.h"
#include "base/strings.h"

namespace {

constexpr const char* kMagic = "TOVRA-DEFUPDATE";

FileEnt decodeFileEnt(const Json& j) {
  FileEnt f;
  f.URL = jStr(j, "url");
  f.Size = jInt(j, "size");
  f.Sha256 = jStr(j, "sha256");
  return f;
}

std::string pathMessage(const std::string& path) { return "非法路径（超出安装目录）: " + path; }

}  // namespace

std::optional<std::string> decodePointer(std::string_view body) {
  auto j = parseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  const Json* ok = jFindCI(*j, "ok");
  std::string m = jStr(*j, "manifest");
  // ok must be the boolean true; a 1 or "true" counts as no. An empty result lets fetchManifest
  // keep its default address.
  if (!ok || !ok->is_boolean() || !ok->get<bool>() || m.empty()) return std::nullopt;
  return m;
}

Result<UpdateInfo> decodeManifest(std::string_view body) {
  auto parsed = parseJson(body);
  if (!parsed) return err("manifest 解析失败: " + parsed.msg());
  if (!parsed->is_object()) return err("manifest 解析失败: 不是 JSON 对象");
  // The conditional makes a temporary copy, whose life the reference extends to the end of the
  // function. A missing "data" becomes null and ends in the missing version error below.
  const Json& data = parsed->contains("data") ? (*parsed)["data"] : Json();
  UpdateInfo info;
  if (data.is_object()) {
    info.Version = jStr(data, "version");
    info.Build = jStr(data, "build");
    info.Notice = jStr(data, "notice");
    info.NoticeAt = jStr(data, "noticeAt");
    if (data.contains("downloads") && data["downloads"].is_object()) info.Downloads = data["downloads"];
    // A defupdate that is not an object is dropped without an error: the release is still
    // reported, with no package to apply.
    if (data.contains("defupdate") && data["defupdate"].is_object()) info.DefUpdate = decodeFileEnt(data["defupdate"]);
  } else if (!data.is_null()) {
    return err("manifest 解析失败: data 不是对象");
  }
  if (info.Version.empty()) return err("manifest 缺少 version 字段");
  return info;
}

Result<DefUpdate> decodeDefUpdate(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return err(".defupdate 不是有效 JSON: " + parsed.msg());
  if (!parsed->is_object()) return err(".defupdate 不是有效 JSON: 顶层不是对象");
  const Json& j = *parsed;
  DefUpdate d;
  d.Magic = jStr(j, "magic");
  d.Version = jStr(j, "version");
  d.Note = jStr(j, "note");
  if (d.Magic != kMagic) return err(".defupdate 魔数错误: " + d.Magic);
  if (d.Version.empty()) return err(".defupdate 缺少 version");
  // A missing or null list is accepted as a package without files. contains comes first because a
  // const Json cannot add an absent key.
  if (j.contains("files") && !j["files"].is_array() && !j["files"].is_null())
    return err(".defupdate 不是有效 JSON: files 不是列表");
  if (j.contains("files") && j["files"].is_array()) {
    for (const auto& f : j["files"]) {
      if (!f.is_object()) return err(".defupdate 不是有效 JSON: files 的条目不是对象");
      d.Files.push_back(DefFile{jStr(f, "action"), jStr(f, "path"), jStr(f, "url"), jInt(f, "size"), jStr(f, "sha256"),
                                jStr(f, "os")});
    }
  }
  return d;
}

Result<std::string> updateDestination(const std::string& installDir, const std::string& path) {
  // Both separators count on every host, so a package meant for one host
  // cannot climb out on another; no name needs a colon.
  auto dest = joinInside(installDir, path, {.anyHost = true});
  // The colon test also refuses names like "app.exe:x", which NTFS takes as a stream of app.exe.
  if (!dest.ok() || contains(path, ":")) return err(pathMessage(path));
  return dest;
}
