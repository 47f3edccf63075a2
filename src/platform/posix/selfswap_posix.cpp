/*
 * Marks the staged file executable and renames it over exe; without a staged file it does nothing
 * and returns empty.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/selfswap.h"

std::string completeStagedSwap(const std::string& exe) {
  std::string staged = exe + ".new";
  struct stat st {};
  if (exe.empty() || ::stat(staged.c_str(), &st) != 0) return {};
  ::chmod(staged.c_str(), 0755);
  if (std::rename(staged.c_str(), exe.c_str()) != 0) return "升级替换失败：" + staged;
  return "升级替换完成：" + exe;
}
