/*
 * Lists, switches, deletes and stores files in the instance's content folders. It works directly
 * on the disk and keeps no record of its own, so a listing shows whatever the folder holds at that
 * moment. Each operation finds its folder through resourceDir, and those that take a file name
 * resolve it with joinInside before touching the file. The ".disabled" suffix read by
 * parseResourceName for a listing is the same one toggleResource adds or takes off.
 */
#include "mods/resources.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "archive/unpack.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "platform/filecopy.h"
#include "platform/os.h"

Json resourceFileJson(const ResourceFile& f) {
  return Json{{"name", f.Name},       {"title", f.Title}, {"size", f.Size}, {"mtime", f.MTime},
              {"enabled", f.Enabled}, {"kind", f.Kind},   {"ext", f.Ext}};
}

Json resourceListJson(const std::vector<ResourceFile>& list) {
  Json out = Json::array();
  for (const auto& f : list) out.push_back(resourceFileJson(f));
  return out;
}

std::string resourceKind(const std::string& which) {
  return which == "resourcepacks" || which == "shaderpacks" ? which : "mods";
}

std::string resourceDir(App& app, const std::string& which) { return joinPath(app.instanceDir(), resourceKind(which)); }

std::string resourceWantExt(const std::string& which) { return which == "mods" ? ".jar" : ".zip"; }

// Takes off the suffix first and then looks for the extension. With ".jar" wanted,
// "sodium-0.5.jar.disabled" gives title "sodium-0.5", extension ".jar" and disabled; "notes.txt"
// keeps its full name as title, with extension ".txt".
ResourceName parseResourceName(const std::string& name, const std::string& wantExt) {
  static const std::string kDisabled = ".disabled";
  ResourceName r;
  r.disabled = endsWith(name, kDisabled);
  std::string base = r.disabled ? name.substr(0, name.size() - kDisabled.size()) : name;
  std::string raw;
  // The index is tested before it is lowered, so the unsigned value never wraps inside the loop
  // and an empty name skips it.
  for (size_t i = base.size(); i-- > 0;) {
    // A dot before a separator belongs to a folder: "a.b/c" has no extension.
    if (base[i] == '/' || base[i] == '\\') break;
    if (base[i] == '.') {
      raw = base.substr(i);
      break;
    }
  }
  // Only the wanted extension is normalised, so ".JAR" is reported as ".jar" while others keep
  // their spelling.
  r.ext = toLowerAscii(raw) == wantExt ? wantExt : raw;
  r.title = endsWith(base, wantExt) ? base.substr(0, base.size() - wantExt.size()) : base;
  return r;
}

std::vector<ResourceFile> listResourceFiles(App& app, const std::string& which) {
  std::vector<ResourceFile> out;
  std::string want = resourceWantExt(which);
  // Files of one folder share few distinct minutes: each is turned into
  // local time once.
  std::unordered_map<int64_t, std::string> minutes;
  for (auto& e : listDir(resourceDir(app, which))) {
    if (e.isDir) continue;
    ResourceFile f;
    f.Name = std::move(e.name);
    ResourceName parsed = parseResourceName(f.Name, want);
    f.Title = std::move(parsed.title);
    f.Ext = std::move(parsed.ext);
    f.Enabled = !parsed.disabled;
    f.Kind = which;
    // A file whose details can't be read is still listed, with size 0 and an empty time.
    if (e.statOk) {
      f.Size = e.size;
      // Rounds down for times before 1970 as well, where plain division rounds towards zero: -1
      // gives (-1 - 59) / 60 = -1, not 0, and so doesn't share a minute with second 30.
      int64_t minute = e.mtime >= 0 ? e.mtime / 60 : (e.mtime - 59) / 60;
      // Adds an empty text only for a new minute, so the conversion below runs once per distinct
      // minute.
      auto [it, fresh] = minutes.try_emplace(minute);
      if (fresh) it->second = formatLocalTime(static_cast<std::time_t>(minute * 60), "%Y-%m-%d %H:%M");
      f.MTime = it->second;
    }
    out.push_back(std::move(f));
  }
  // Compares bytes, so "Zoom" comes before "alpha". Files with the same title, such as "a.jar" and
  // "a.jar.disabled", have no fixed order between them.
  std::sort(out.begin(), out.end(), [](const ResourceFile& a, const ResourceFile& b) { return a.Title < b.Title; });
  return out;
}

namespace {

const std::string kDisabled = ".disabled";

std::string platformText(const std::error_code& ec) { return ec.message(); }

}  // namespace

Status toggleResource(App& app, const std::string& which, const std::string& name, bool enabled) {
  auto path = joinInside(resourceDir(app, which), name, {.foldClimbs = true});
  if (!path.ok()) return err("invalid argument");
  std::error_code ec;
  // Looks at the entry itself without following links, so a symbolic link is refused just like a
  // folder or a missing file.
  if (!fs::is_regular_file(fs::symlink_status(*path, ec))) return err("file does not exist");
  std::string target = *path;
  if (enabled && endsWith(target, kDisabled)) target.resize(target.size() - kDisabled.size());
  if (!enabled && !endsWith(target, kDisabled)) target += kDisabled;
  // Already in the wanted state: a repeated request succeeds without a rename.
  if (target == *path) return {};
  fs::rename(*path, target, ec);
  if (ec) return err(platformText(ec));
  return {};
}

// Folders are refused before the removal because fs::remove would also delete an empty one. For a
// symbolic link, the link goes and its target stays.
Status deleteResource(App& app, const std::string& which, const std::string& name) {
  auto path = joinInside(resourceDir(app, which), name, {.foldClimbs = true});
  if (!path.ok()) return err("invalid argument");
  std::error_code ec;
  // The folder itself, or a folder inside it, is not a resource file.
  if (*path == resourceDir(app, which) || fs::is_directory(fs::symlink_status(*path, ec)))
    return err(platformText(std::make_error_code(std::errc::is_a_directory)));
  // A missing file makes fs::remove return false without setting an error, so that case gets its
  // own message.
  if (!fs::remove(*path, ec))
    return err(platformText(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  return {};
}

Status saveResourceUpload(App& app, const std::string& which, const std::string& fileName,
                          const std::string& uploaded) {
  std::string dir = resourceDir(app, which);
  (void)makeDirs(dir);
  std::string name = fileName;
  // Cuts at both kinds of separator on every platform: "C:\mods\a.jar" becomes "a.jar". A name
  // ending in a separator becomes empty and is refused next.
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return err("invalid argument");
  // A name every system can hold: the instance may be copied to Windows.
  if (!isPortableName(name)) return badRequest(strf("文件名不可用：%s", name.c_str()));
  auto path = joinInside(dir, name, {.foldClimbs = true});
  if (!path.ok() || *path == dir) return err("invalid argument");
  std::error_code ec;
  fs::rename(uploaded, *path, ec);  // the same file system: it just moves in
  if (!ec) return {};
  // Tried after any failed rename, and its error is the one reported. Unlike the rename, it is not
  // followed by a removal of uploaded here.
  auto copied = copyFileData(uploaded, *path);
  return copied.ok() ? Status{} : Status(copied.error());
}
