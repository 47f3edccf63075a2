#include "loaders/forgeprofile.h"

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/strings.h"

namespace {

std::string str(const Json& j, const char* key) { return jStr(j, key); }

Result<std::vector<std::string>> stringList(const Json& j, const char* key, const char* what) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) return err(strf("%s 的 %s 不是列表", what, key));
  for (const auto& e : *it) {
    if (!e.is_string()) return err(strf("%s 的 %s 含有非文本项", what, key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<ForgeProcessor> readProcessor(const Json& j) {
  if (!j.is_object()) return err("安装配置的处理器格式错误");
  ForgeProcessor p;
  p.Jar = str(j, "jar");
  if (p.Jar.empty()) return err("安装配置的处理器缺少 jar");
  auto cp = stringList(j, "classpath", "处理器");
  if (!cp.ok()) return cp.error();
  p.Classpath = std::move(*cp);
  auto args = stringList(j, "args", "处理器");
  if (!args.ok()) return args.error();
  p.Args = std::move(*args);
  auto sides = stringList(j, "sides", "处理器");
  if (!sides.ok()) return sides.error();
  p.Sides = std::move(*sides);
  if (auto o = j.find("outputs"); o != j.end() && !o->is_null()) {
    if (!o->is_object()) return err("处理器的 outputs 格式错误");
    for (const auto& [k, v] : o->items()) {
      if (!v.is_string()) return err("处理器的 outputs 格式错误");
      p.Outputs.emplace_back(k, v.get<std::string>());
    }
  }
  return p;
}

Result<std::vector<Library>> readLibraries(const Json& j) {
  auto it = j.find("libraries");
  if (it == j.end() || it->is_null()) return std::vector<Library>{};
  auto d = decodeVersionDetail(Json{{"libraries", *it}});
  if (!d.ok()) return err("安装配置的依赖库格式错误：" + d.msg());
  return std::move(d->Libraries);
}

bool unsafePart(std::string_view s) {
  return s.empty() || s == "." || s == ".." || s.find_first_of("/\\") != std::string_view::npos ||
         s.find(':') != std::string_view::npos;
}

// One placeholder name: letters, digits and "_".
bool plainKey(std::string_view k) {
  return !k.empty() &&
         std::all_of(k.begin(), k.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '_'; });
}

Result<std::string> lookupKey(const std::string& key, const ProcessorContext& ctx) {
  auto it = ctx.vars.find(key);
  if (it == ctx.vars.end()) return err("安装处理器引用了未知的数据项 " + key);
  return it->second;
}

Result<std::string> libraryPath(const std::string& coordinate, const ProcessorContext& ctx) {
  auto rel = mavenFilePath(coordinate);
  if (!rel.ok()) return rel.error();
  auto p = joinInside(ctx.librariesDir, *rel);
  if (!p.ok()) return err("坐标越出依赖库目录：" + coordinate);
  return fs::path(*p).make_preferred().string();
}

bool wrapped(const std::string& s, char open, char close) {
  return s.size() >= 2 && s.front() == open && s.back() == close;
}

}  // namespace

bool ForgeProcessor::client() const {
  return Sides.empty() || std::find(Sides.begin(), Sides.end(), "client") != Sides.end();
}

std::vector<ForgeProcessor> InstallProfile::clientProcessors() const {
  std::vector<ForgeProcessor> out;
  for (const auto& p : Processors)
    if (p.client()) out.push_back(p);
  return out;
}

Result<InstallProfile> readInstallProfile(const Json& j) {
  if (!j.is_object()) return err("安装配置 install_profile.json 不是对象");
  InstallProfile p;
  if (auto install = j.find("install"); install != j.end() && install->is_object()) {
    auto info = j.find("versionInfo");
    if (info == j.end() || !info->is_object()) return err("安装配置缺少 versionInfo");
    p.Kind = InstallerKind::Legacy;
    p.Minecraft = str(*install, "minecraft");
    p.Path = str(*install, "path");
    p.FilePath = str(*install, "filePath");
    p.VersionInfo = *info;
    p.VersionId = str(*info, "id");
    if (p.Path.empty() || p.FilePath.empty()) return err("安装配置缺少 path 或 filePath");
    if (!mavenFilePath(p.Path).ok()) return err("安装配置的 path 无效：" + p.Path);
  } else if (j.contains("spec")) {
    p.Minecraft = str(j, "minecraft");
    p.VersionId = str(j, "version");
    p.JsonPath = str(j, "json");
    p.Path = str(j, "path");
    if (p.JsonPath.empty()) return err("安装配置缺少 json");
    auto libs = readLibraries(j);
    if (!libs.ok()) return libs.error();
    p.Libraries = std::move(*libs);
    if (auto d = j.find("data"); d != j.end() && !d->is_null()) {
      if (!d->is_object()) return err("安装配置的 data 格式错误");
      for (const auto& [key, v] : d->items()) {
        if (!v.is_object()) return err("安装配置的 data 格式错误：" + key);
        if (auto c = v.find("client"); c != v.end() && c->is_string()) p.Data[key] = c->get<std::string>();
      }
    }
    if (auto procs = j.find("processors"); procs != j.end() && !procs->is_null()) {
      if (!procs->is_array()) return err("安装配置的 processors 不是列表");
      for (const auto& e : *procs) {
        auto proc = readProcessor(e);
        if (!proc.ok()) return proc.error();
        p.Processors.push_back(std::move(*proc));
      }
    }
    p.Kind = p.clientProcessors().empty() ? InstallerKind::Spec : InstallerKind::Processors;
  } else {
    return err("安装配置 install_profile.json 的格式无法识别");
  }
  if (p.Minecraft.empty()) return err("安装配置没有写明游戏版本");
  if (p.VersionId.empty()) return err("安装配置没有写明版本名");
  return p;
}

Result<std::string> mavenFilePath(const std::string& coordinate) {
  std::string coord = coordinate, ext = "jar";
  if (auto at = coord.find('@'); at != std::string::npos) {
    ext = coord.substr(at + 1);
    coord.resize(at);
  }
  auto parts = split(coord, ':');
  if (parts.size() < 3 || parts.size() > 4) return err("无效的坐标：" + coordinate);
  for (const auto& part : parts)
    if (unsafePart(part)) return err("无效的坐标：" + coordinate);
  if (unsafePart(ext) || contains(ext, "..")) return err("无效的坐标：" + coordinate);
  std::string group;
  for (const auto& g : split(parts[0], '.')) {
    if (unsafePart(g)) return err("无效的坐标：" + coordinate);
    group += g + "/";
  }
  const std::string &artifact = parts[1], &version = parts[2];
  std::string file = artifact + "-" + version;
  if (parts.size() == 4) file += "-" + parts[3];
  return group + artifact + "/" + version + "/" + file + "." + ext;
}

Result<VersionDetail> readForgeVersion(const Json& docIn, const std::string& mc) {
  if (!docIn.is_object()) return err("版本文件 version.json 不是对象");
  Json doc = docIn;
  if (auto libs = doc.find("libraries"); libs != doc.end() && libs->is_array()) {
    Json kept = Json::array();
    for (const auto& lib : *libs) {
      auto req = lib.is_object() ? lib.find("clientreq") : lib.end();
      if (lib.is_object() && req != lib.end() && req->is_boolean() && !req->get<bool>()) continue;
      kept.push_back(lib);
    }
    *libs = std::move(kept);
  }
  auto d = decodeVersionDetail(doc);
  if (!d.ok()) return err("版本文件 version.json 格式错误：" + d.msg());
  if (d->ID.empty()) return err("版本文件 version.json 没有写明版本名");
  d->InheritsFrom = mc;
  // An empty log configuration would hide the game's own from the merge.
  if (d->Logging.is_object() && d->Logging.empty()) d->Logging = Json();
  return d;
}

void prependParentArguments(VersionDetail& child, const VersionDetail& parent) {
  if (child.Arguments.Game.empty() && child.Arguments.Jvm.empty()) return;
  auto prepend = [](std::vector<Argument>& own, const std::vector<Argument>& inherited) {
    std::vector<Argument> all = inherited;
    all.insert(all.end(), own.begin(), own.end());
    own = std::move(all);
  };
  prepend(child.Arguments.Game, parent.Arguments.Game);
  prepend(child.Arguments.Jvm, parent.Arguments.Jvm);
}

Result<std::string> resolveDataValue(const std::string& value, const ProcessorContext& ctx) {
  if (wrapped(value, '[', ']')) return libraryPath(value.substr(1, value.size() - 2), ctx);
  if (wrapped(value, '\'', '\'')) return value.substr(1, value.size() - 2);
  if (startsWith(value, "/")) {
    auto p = joinInside(ctx.tempDir, value.substr(1));
    if (!p.ok()) return err("数据路径越出临时目录：" + value);
    return fs::path(*p).make_preferred().string();
  }
  return value;
}

std::vector<std::string> dataEntries(const InstallProfile& p) {
  std::vector<std::string> out;
  for (const auto& [key, value] : p.Data)
    if (startsWith(value, "/") && std::find(out.begin(), out.end(), value.substr(1)) == out.end())
      out.push_back(value.substr(1));
  return out;
}

Result<std::string> substituteArg(const std::string& arg, const ProcessorContext& ctx) {
  if (wrapped(arg, '[', ']')) return libraryPath(arg.substr(1, arg.size() - 2), ctx);
  if (wrapped(arg, '\'', '\'')) return arg.substr(1, arg.size() - 2);
  if (wrapped(arg, '{', '}') && plainKey(std::string_view(arg).substr(1, arg.size() - 2)))
    return lookupKey(arg.substr(1, arg.size() - 2), ctx);
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < arg.size(); i++) {
    char c = arg[i];
    if (c == '\\' && i + 1 < arg.size()) {
      out += arg[++i];
    } else if (c == '\'') {
      quoted = !quoted;
    } else if (c == '{' && !quoted) {
      size_t close = arg.find('}', i);
      if (close == std::string::npos) return err("安装处理器参数格式错误：" + arg);
      auto v = lookupKey(arg.substr(i + 1, close - i - 1), ctx);
      if (!v.ok()) return v.error();
      out += *v;
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

std::string argAfter(const std::vector<std::string>& args, const std::string& flag) {
  for (size_t i = 0; i + 1 < args.size(); i++)
    if (args[i] == flag) return args[i + 1];
  return "";
}

Result<ProcessorRun> resolveProcessor(const ForgeProcessor& p, const ProcessorContext& ctx) {
  ProcessorRun run;
  auto jar = libraryPath(p.Jar, ctx);
  if (!jar.ok()) return jar.error();
  run.jar = *jar;
  for (const auto& c : p.Classpath) {
    auto path = libraryPath(c, ctx);
    if (!path.ok()) return path.error();
    run.classpath.push_back(*path);
  }
  for (const auto& a : p.Args) {
    auto v = substituteArg(a, ctx);
    if (!v.ok()) return v.error();
    run.args.push_back(*v);
  }
  for (const auto& [pathExpr, shaExpr] : p.Outputs) {
    auto path = substituteArg(pathExpr, ctx);
    if (!path.ok()) return path.error();
    auto sha = substituteArg(shaExpr, ctx);
    if (!sha.ok()) return sha.error();
    if (!pathWithin(ctx.librariesDir, *path) && !pathWithin(ctx.tempDir, *path))
      return err("安装处理器的输出越出依赖库目录：" + *path);
    run.outputs.emplace_back(*path, toLowerAscii(*sha));
  }
  run.task = argAfter(run.args, "--task");
  return run;
}

std::string manifestMainClass(const std::string& manifest) {
  // Lines are at most 72 bytes; a longer value continues on lines that start with a space.
  std::vector<std::string> lines;
  for (auto& raw : split(manifest, '\n')) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ' ' && !lines.empty())
      lines.back() += line.substr(1);
    else
      lines.push_back(line);
  }
  for (const auto& l : lines)
    if (startsWith(l, "Main-Class:")) return trim(l.substr(11));
  return "";
}
