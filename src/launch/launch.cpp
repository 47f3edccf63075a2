/*
 * Turns a launch request into a started game, or, when androidWithoutGlbc() holds, into a manifest
 * on disk. launchGame picks the version and waits for its turn, then checks the files, settles
 * account, natives and Java, and fills the inputs from which the command is assembled. A failed
 * check, account or Java choice ends the launch with its error, while natives and the log
 * configuration are best effort. The turn lasts until launchGame returns, so it also covers the
 * process start.
 */
#include "launch/launch.h"

#include <algorithm>
#include <mutex>

#include "account/account.h"
#include "account/accounts.h"
#include "account/authlib.h"
#include "account/player.h"
#include "app/app.h"
#include "app/log.h"
#include "base/files.h"
#include "base/strings.h"
#include "java/java.h"
#include "java/ready.h"
#include "launch/command.h"
#include "launch/game.h"
#include "launch/natives.h"
#include "net/http.h"
#include "platform/os.h"
#include "versions/installed.h"

namespace {

// The message gives the full count but at most ten names: with 37 files missing it says 37 and
// lists the first ten.
Status checkComplete(App& app, const ResolvedVersion& rv) {
  auto missing = resolvedMissingFiles(app, rv);
  if (missing.empty()) return {};
  std::vector<std::string> shown(missing.begin(), missing.begin() + std::min<size_t>(missing.size(), 10));
  return err(strf("版本 %s 文件不完整：缺少 %d 个文件（%s），请在版本列表重新安装该版本", rv.Detail.ID.c_str(),
                  static_cast<int>(missing.size()), join(shown, "、").c_str()));
}

// The request's name, unless the account decides: a Microsoft account that
// owns the game, or a third-party server's profile.
std::string choosePlayer(const std::string& requested, const AccountInfo& acc) {
  std::string name = trim(requested);
  if ((acc.Mode == AccountMode::Microsoft && acc.JavaOwned) || acc.Mode == AccountMode::Yggdrasil) name = acc.Name;
  // A request of only blanks is empty after trim and takes the account's name, then "Player", so
  // sanitizePlayerName gets a name that isn't empty.
  if (name.empty()) name = acc.Name;
  if (name.empty()) name = "Player";
  return sanitizePlayerName(name);
}

// Rebuilds the folder from nothing, so libraries unpacked for an earlier launch don't mix with
// this one's. The path comes back even when a step fails.
std::string prepareNatives(const std::string& nativesDir, const std::vector<std::string>& jars) {
  std::error_code ec;
  // The error_code form keeps a file that cannot be deleted, such as a library still in use, from
  // ending the launch with an exception.
  fs::remove_all(nativesDir, ec);
  (void)makeDirs(nativesDir);
  for (const char* sub : {"java", "jna", "lwjgl", "netty"}) (void)makeDirs(joinPath(nativesDir, sub));
  // The libraries are unpacked twice, into "java" and into the folder itself, so they are found
  // under either path. A failure in the first doesn't stop the second.
  for (const std::string& dest : {joinPath(nativesDir, "java"), nativesDir})
    if (Status st = extractNatives(jars, dest); !st.ok()) logf("解压本地库提示：%s", st.msg().c_str());
  return nativesDir;
}

Result<std::string> chooseJava(App& app, const LaunchOptions& o, const VersionDetail& d) {
  // The request's path goes before the one in the settings. A path that is no regular file is not
  // an error here: the choice then passes to resolveJava along with the Java version the
  // descriptor asks for.
  std::string path = o.Java.empty() ? app.settings.get().JavaPath : o.Java;
  if (!path.empty() && isRegularFile(path)) return path;
  return resolveJava(app, o.Java, d.JavaVersion.Component, static_cast<int>(d.JavaVersion.MajorVersion));
}

void writeAndroidManifest(App& app, const std::string& assetsRoot, const std::vector<std::string>& classpath,
                          const GameCommand& cmd, int64_t heapMB, const std::string& nativesDir,
                          const std::string& player, const std::string& versionId) {
  // Of the JVM side only the heap size, class path and main class are written; the other JVM
  // arguments are not part of the manifest.
  Json m{{"assetsDir", assetsRoot},      {"classpath", classpath},     {"gameArgs", cmd.game},
         {"gameDir", app.instanceDir()}, {"mainClass", cmd.mainClass}, {"memory", heapMB},
         {"nativesDir", nativesDir},     {"player", player},           {"version", versionId}};
  std::string path = joinPath(app.DataDir, "pending-launch.json");
  (void)writeFileAtomic(path, dumpIndented(m), 0644);
  logf("Android：启动清单已写入 %s，待图形层拉起", path.c_str());
}

}  // namespace

LaunchOptions decodeLaunchOptions(const Json& body) {
  LaunchOptions o;
  Lenient f(body);
  o.Version = f.str("version");
  o.Player = f.str("player");
  o.Memory = f.integer("memory");
  o.Java = f.str("java");
  // Clamped before the cast to int, so a huge number cannot wrap: 5000000000 becomes 1048576, and
  // -7 becomes -1.
  o.Width = static_cast<int>(std::clamp<long long>(f.integer("width"), -1, 1 << 20));
  o.Height = static_cast<int>(std::clamp<long long>(f.integer("height"), -1, 1 << 20));
  o.Fullscreen = f.boolean("fullscreen");
  o.ExtraJVM = f.str("extraJvm");
  o.Server = f.str("server");
  return o;
}

std::string ensureLogConfig(App& app, const VersionDetail& d) {
  ClientLogging log = clientLogging(d);
  if (log.FileURL.empty() || log.FileID.empty()) return {};
  // The file id comes from the descriptor: it must stay inside log_configs.
  auto target = joinInside(joinPath(assetsDir(app), "log_configs"), log.FileID);
  if (!target.ok()) return {};
  if (!needDownload(target.value(), log.FileSha1, log.FileSize)) return target.value();
  auto got = httpDownloadTo(log.FileURL, target.value(), Expect{log.FileSha1, log.FileSize});
  // A failed download costs only the log configuration; the launch goes on with an empty path.
  if (!got.ok()) {
    logf("日志配置下载失败：%s", got.msg().c_str());
    return {};
  }
  return target.value();
}

Result<Json> launchGame(App& app, LaunchOptions o) {
  if (o.Version.empty()) o.Version = app.settings.get().LastVersion;
  if (o.Version.empty()) return badRequest("没有选择版本");
  // Prepared in the launch's turn, without the game lock: the downloads, the
  // token renewal and the Java choice may take minutes.
  GameSupervisor& sup = app.part<GameSupervisor>();
  GameSupervisor::LaunchTurn turn(sup);
  // Asked here to spare a pointless preparation. GameSupervisor::start asks again under the game
  // lock and has the last word.
  if (auto game = sup.running()) return err(strf("已有游戏在运行（%s）", game->Version.c_str()));

  auto rv = resolveInstalledVersion(app, o.Version);
  if (!rv.ok()) return rv.error();
  const VersionDetail& d = rv->Detail;
  // Comes before the account step, so an incomplete version fails without a token renewal.
  if (Status st = checkComplete(app, rv.value()); !st.ok()) return st.error();

  // The instance's own account or the current one, its tokens renewed first.
  auto who = accountForLaunch(app);
  if (!who.ok()) return who.error();
  std::string player = choosePlayer(o.Player, *who);
  std::vector<std::string> agent;
  if (who->Mode == AccountMode::Yggdrasil) {
    auto args = authlibJvmArgs(app, *who);
    // Without the agent arguments the launch ends here; the game is not started without them.
    if (!args.ok()) return args.error();
    agent = std::move(*args);
  }

  std::string nativesDir = joinPath(app.versionDir(d.ID), "natives");
  LibraryJars jars = collectLibraryJars(d, librariesDir(app), existsFile);
  // Order counts, since Java searches a class path from front to back: ordinary libraries, then
  // natives jars, then the client jar if there is one.
  std::vector<std::string> classpath = jars.ordinary;
  classpath.insert(classpath.end(), jars.natives.begin(), jars.natives.end());
  if (!rv->ClientJar.empty() && existsFile(rv->ClientJar)) classpath.push_back(rv->ClientJar);
  prepareNatives(nativesDir, jars.natives);

  auto java = chooseJava(app, o, d);
  if (!java.ok()) return java.error();

  Settings s = app.settings.get();
  HeapChoice heap = chooseHeap(o.Memory, s.MemoryMB, systemTotalMemoryMB());
  if (heap.capped)
    logf("物理内存 %lldMB，堆内存 %lldMB 自动下调至 %lldMB", static_cast<long long>(systemTotalMemoryMB()),
         static_cast<long long>(heap.before), static_cast<long long>(heap.heapMB));

  CommandInputs in;
  LaunchValues& v = in.values;
  v.versionId = d.ID;
  v.versionType = d.Type;
  v.identity = authParams(player, *who);
  // Two different folders: gameDir is the one from the settings, instanceDir the one startGame
  // uses as working directory.
  v.gameDir = s.GameDir;
  v.instanceDir = app.instanceDir();
  v.assetIndexName = d.AssetIndex.ID.empty() ? d.Assets : d.AssetIndex.ID;
  v.nativesDir = nativesDir;
  v.classpath = classpath;
  v.width = o.Width;
  v.height = o.Height;
  in.heapMB = heap.heapMB;
  in.perfProfile = s.PerfProfile;
  // The request's options replace those of the settings and are not added to them; a blank request
  // counts as none.
  in.extraJvm = trim(o.ExtraJVM).empty() ? trim(s.ExtraJVM) : trim(o.ExtraJVM);
  in.agentJvm = std::move(agent);
  in.logConfigPath = ensureLogConfig(app, d);
  in.fullscreen = o.Fullscreen;
  in.server = o.Server;
  GameCommand cmd = assembleCommand(d, in);

  // No child process is started on this path, so the supervisor registers no game and the reply
  // has no pid.
  if (androidWithoutGlbc()) {
    writeAndroidManifest(app, joinPath(s.GameDir, "assets"), classpath, cmd, heap.heapMB, nativesDir, player, d.ID);
    return Json{{"ok", true}, {"android", true}, {"msg", "Android 启动清单已生成，请在图形层拉起游戏"}};
  }
  // The history gets the player name from the identity the command was built with.
  return startGame(app, GameStart{java.value(), cmd.args(), d.ID, v.identity.player, v.identity});
}
