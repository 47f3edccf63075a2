/*
 * Lists, stores and resolves the PNG files of the skins folder, while the choice of the current
 * one lives apart in the settings as a file name. An upload passes its size and signature checks,
 * gets a cleaned name and is written before the setting changes, so a failed write leaves the old
 * choice standing. Listing compares each file name with that setting and marks none when nothing
 * matches.
 */
#include "userdata/skins.h"

#include <algorithm>

#include "app/app.h"
#include "archive/unpack.h"
#include "base/files.h"
#include "base/strings.h"
#include "userdata/tree.h"

std::string sanitizeSkinName(std::string_view raw) {
  std::string out;
  for (char32_t c : codePoints(trim(raw))) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // One "_" stands for a whole code point, not for a byte: "é" gives one, and " My Skin " gives
    // "My_Skin".
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out.empty() ? "steve" : out;
}

std::vector<SkinInfo> listSkins(App& app) {
  std::string current = app.settings.get().Skin;
  std::vector<SkinInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(app.skinsDir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    std::string file = it->path().filename().string();
    if (!endsWith(toLowerAscii(file), ".png")) continue;
    // A file whose size cannot be read is still listed, with size 0.
    auto size = it->file_size(e2);
    out.push_back(SkinInfo{it->path().stem().string(), file, e2 ? 0 : static_cast<int64_t>(size), file == current});
  }
  std::sort(out.begin(), out.end(), [](const SkinInfo& a, const SkinInfo& b) { return a.Name < b.Name; });
  return out;
}

Json skinsJson(const std::vector<SkinInfo>& list) {
  Json arr = Json::array();
  for (const auto& s : list)
    arr.push_back(Json{{"name", s.Name}, {"file", s.File}, {"size", s.Size}, {"current", s.Current}});
  return arr;
}

Result<std::string> saveSkinUpload(App& app, const std::string& name, std::string_view data) {
  static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  if (data.size() > kMaxSkinBytes) return badRequest("皮肤文件过大（不能超过 2 MB）");
  if (data.substr(0, kPngSignature.size()) != kPngSignature) return badRequest("皮肤必须是 PNG 图片");
  std::string file = sanitizeSkinName(name) + ".png";
  // The name is pure ASCII here, so with ".png" counted it may hold 251 characters.
  if (file.size() > 255) return badRequest("皮肤名过长");
  // The check looks only at the part before the first dot, so "con.png" is refused.
  if (isDeviceName(file)) return badRequest(strf("皮肤名不可用：%s", file.c_str()));
  std::string dir = app.skinsDir();
  (void)makeDirs(dir);
  auto path = joinInside(dir, file, {.foldClimbs = true});
  if (!path.ok()) return err("invalid argument");
  // A link of that name is replaced, never written through.
  if (Status st = writeFileAtomic(*path, data); !st.ok()) return st.error();
  app.settings.update([&](Settings& s) { s.Skin = file; });
  return file;
}

void setSkin(App& app, const std::string& file) {
  app.settings.update([&](Settings& s) { s.Skin = file; });
}

Result<std::string> skinPath(App& app, const std::string& file) {
  std::string dir = app.skinsDir();
  auto path = joinInside(dir, file, {.foldClimbs = true, .throughLinks = true});
  if (!path.ok() || !isRegularFile(*path)) return notFound("404 page not found");
  return *path;
}
