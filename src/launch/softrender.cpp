/*
 * Places the Mesa libraries in the Java executable's folder and the instance folder, or deletes
 * them there, following the SoftwareRender setting. applySoftwareRender reads the setting, gets
 * the folders from softwareRenderTargets, passes both to syncSoftwareRender, and hands back the
 * host's environment list only when the mode is on.
 */
#include "launch/softrender.h"

#include "app/app.h"
#include "app/log.h"
#include "base/files.h"
#include "base/strings.h"
#include "net/http.h"
#include "platform/os.h"

const char* const kSoftwareRenderLibs[9] = {"opengl32.dll",   "libgallium_wgl.dll", "libEGL.dll",
                                            "libGLESv2.dll",  "libGLESv1_CM.dll",   "vulkan_lvp.dll",
                                            "vulkan_dzn.dll", "spirv_to_dxil.dll",  "dxil.dll"};

namespace {

// Works on the text alone, so neither path has to exist and links are not followed.
// "/Opt/Java/bin/../" normalises to "/Opt/Java/", loses its trailing slash and compares as
// "/opt/java"; a lone "/" is kept.
std::string cleanFolded(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return toLowerAscii(s);
}

}  // namespace

bool samePathFold(const std::string& a, const std::string& b) { return cleanFolded(a) == cleanFolded(b); }

std::vector<std::string> softwareRenderTargets(const std::string& javaPath, const std::string& instanceDir) {
  std::vector<std::string> out;
  if (!javaPath.empty()) out.push_back(fs::path(javaPath).parent_path().string());
  bool listed = false;
  for (const auto& t : out) listed = listed || samePathFold(t, instanceDir);
  // A Java executable lying directly in the instance folder would otherwise have that folder
  // handled twice and its copies counted twice.
  if (!listed) out.push_back(instanceDir);
  return out;
}

RenderCounts syncSoftwareRender(bool enabled, const std::string& sourceDir, const std::vector<std::string>& targets) {
  RenderCounts c;
  for (const auto& dir : targets) {
    for (const char* name : kSoftwareRenderLibs) {
      if (enabled) {
        std::string src = joinPath(sourceDir, name);
        // A library absent from sourceDir counts neither as copied nor as failed.
        if (!existsFile(src)) continue;
        (copyFile(src, joinPath(dir, name)).ok() ? c.copied : c.failed)++;
      } else {
        std::string target = joinPath(dir, name);
        if (!existsFile(target)) continue;
        std::error_code ec;
        fs::remove(target, ec);
        c.removed++;
      }
    }
  }
  // The counts run over all folders: nine libraries and two targets give 18.
  if (enabled && c.failed == 0) logf("软件渲染模式已启用：%d 个渲染库就绪（Mesa3D llvmpipe）", c.copied);
  if (enabled && c.failed > 0)
    logf("软件渲染模式已启用：%d 个渲染库就绪，%d 个复制失败（Mesa3D llvmpipe）", c.copied, c.failed);
  if (!enabled && c.removed > 0) logf("软件渲染已关闭，清理 %d 个渲染库", c.removed);
  return c;
}

std::vector<std::pair<std::string, std::string>> applySoftwareRender(App& app, const std::string& javaPath,
                                                                     const HostProfile& host) {
  bool enabled = app.settings.get().SoftwareRender;
  syncSoftwareRender(enabled, joinPath(exeDir(), "软件渲染"), softwareRenderTargets(javaPath, app.instanceDir()));
  if (!enabled) return {};
  return host.softwareRenderEnv;
}
