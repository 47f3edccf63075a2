// The Java runtime of an installation or a launch: one that is on the
// machine, else a download.
#include "java/ready.h"

#include "app/app.h"
#include "base/files.h"
#include "base/strings.h"
#include "java/download.h"
#include "java/java.h"

Result<std::string> ensureJavaReady(App& app, const std::string& component, int major) {
  if (major < 1) major = componentMajor(component);
  int need = major < 1 ? kDefaultJavaMajor : major;
  if (std::string p = app.settings.get().JavaPath; !p.empty()) {
    JavaProbe probe = probeJava(p);
    // A newer major is accepted too, so a need of 17 takes a configured 21, while an unreadable
    // version (major 0) fails.
    if (probe.ok && probe.major >= need) return p;
  }
  if (std::string b = bestJava(app, need); !b.empty()) return b;
  if (Status st = autoDownloadJava(app, component, need); !st.ok()) return st.error();
  // The download cleared the Java cache and set JavaPath, so the list is asked again first and the
  // setting serves as the fallback.
  if (std::string b = bestJava(app, need); !b.empty()) return b;
  if (std::string p = app.settings.get().JavaPath; !p.empty() && isRegularFile(p)) return p;
  return err(strf("自动准备 Java %d 失败：下载完成但未找到可执行文件", need));
}

Result<std::string> resolveJava(App& app, const std::string& requested, const std::string& component, int major) {
  // The requested and configured runtimes only have to answer the probe; their major is not
  // compared with the required one.
  if (!requested.empty() && probeJava(requested).ok) return requested;
  if (std::string p = app.settings.get().JavaPath; !p.empty() && probeJava(p).ok) return p;
  return ensureJavaReady(app, component, major);
}
