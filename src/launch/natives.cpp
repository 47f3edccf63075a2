/*
 * Collects the native libraries of several jars in one flat folder, counting all of them against a
 * single UnpackBudget, so the limits hold for the whole call and not per jar. Only a dest that
 * cannot be created or an exceeded budget ends it with an error.
 */
#include "launch/natives.h"

#include "archive/zipread.h"
#include "base/files.h"
#include "base/strings.h"

namespace {

bool wanted(const std::string& name) {
  if (startsWith(name, "META-INF") || endsWith(name, "/")) return false;
  return endsWith(name, ".dll") || endsWith(name, ".so") || endsWith(name, ".dylib");
}

}  // namespace

Status extractNatives(const std::vector<std::string>& jars, const std::string& dest, const UnpackLimits& limits) {
  if (Status st = makeDirs(dest); !st.ok()) return st;
  UnpackBudget budget(limits);
  for (const std::string& jar : jars) {
    auto zip = ZipReader::openFile(jar);
    if (!zip.ok()) continue;
    for (size_t i = 0; i < zip->count(); i++) {
      std::string name = zip->name(i);
      if (!wanted(name) || zip->isDir(i)) continue;
      // Folders inside the jar are flattened; the base name alone decides
      // the target, so no entry can reach outside dest.
      size_t slash = name.find_last_of("/\\");
      std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      if (!isPlainName(base)) continue;
      // The status is used only for the message of an exceeded budget; after another failure the
      // loop goes on with the next entry.
      Status st = budget.extract(*zip, i, joinPath(dest, base));
      if (budget.exceeded()) return err(fs::path(jar).filename().string() + "：" + st.msg());
    }
  }
  return {};
}
