/*
 * Software rendering is switched on by copying a fixed set of libraries next to Java and into the
 * instance, and off by deleting them there. Path comparison decides whether those two places are
 * one folder, the target list follows from that, and the sync step works through the list, returns
 * counts and logs the outcome. The later checks depend on the files the earlier steps left behind.
 */
#include <gtest/gtest.h>

#include "app/log.h"
#include "base/files.h"
#include "launch/softrender.h"
#include "support/launcher.h"

TEST(SamePathFold, CleanedAndCaseFolded) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/g/Instances/PvP", "/g/instances/pvp", true},
      {"/g/instances/./pvp/", "/g/instances/pvp", true},
      {"/g/x/../instances/pvp", "/g/instances/pvp", true},
      {"/g/instances/pvp2", "/g/instances/pvp", false},
  };
  // pvp2 must differ although it starts with pvp: the whole cleaned path is compared, not a
  // prefix.
  for (const auto& c : cases) EXPECT_EQ(samePathFold(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SoftwareRender, TargetsJavaFolderThenInstanceUnlessTheSame) {
  EXPECT_EQ(softwareRenderTargets("/g/inst/jre/bin/java", "/g/inst"),
            (std::vector<std::string>{"/g/inst/jre/bin", "/g/inst"}));
  // Java's folder /G/Inst folds to the same path as the instance, so one target remains, in the
  // spelling of the Java path.
  EXPECT_EQ(softwareRenderTargets("/G/Inst/java", "/g/inst"), (std::vector<std::string>{"/G/Inst"}));
  EXPECT_EQ(softwareRenderTargets("", "/g/inst"), (std::vector<std::string>{"/g/inst"}));
}

TEST(SoftwareRender, CopiesOnAndRemovesOff) {
  fs::path tmp = testsupport::makeTempDir("tovra-render");
  std::string src = (tmp / "软件渲染").string(), inst = (tmp / "inst").string(), java = inst + "/jre/bin";
  ASSERT_TRUE(makeDirs(src).ok() && makeDirs(java).ok());
  // Each fake library holds its own name as content, so reading a copy back shows which file it
  // came from.
  for (const char* name : kSoftwareRenderLibs) ASSERT_TRUE(writeFile(joinPath(src, name), name).ok());
  // This name is not in kSoftwareRenderLibs, so it must stay behind when the folder is copied.
  ASSERT_TRUE(writeFile(joinPath(src, "unrelated.dll"), "x").ok());
  auto targets = softwareRenderTargets(java + "/java", inst);

  RenderCounts on = syncSoftwareRender(true, src, targets);
  EXPECT_EQ(on.copied, 18);
  EXPECT_EQ(on.failed, 0);
  EXPECT_EQ(readFile(joinPath(java, "opengl32.dll")).value(), "opengl32.dll");
  EXPECT_FALSE(isRegularFile(joinPath(inst, "unrelated.dll")));
  auto lines = logs();
  EXPECT_NE(lines.back().find("软件渲染模式已启用：18 个渲染库就绪（Mesa3D llvmpipe）"), std::string::npos);

  RenderCounts off = syncSoftwareRender(false, src, targets);
  EXPECT_EQ(off.removed, 18);
  EXPECT_FALSE(isRegularFile(joinPath(inst, "dxil.dll")));
  EXPECT_NE(logs().back().find("软件渲染已关闭，清理 18 个渲染库"), std::string::npos);
  size_t before = logs().size();
  EXPECT_EQ(syncSoftwareRender(false, src, targets).removed, 0);
  EXPECT_EQ(logs().size(), before);  // nothing found: nothing logged

  // A missing source folder makes zero ready libraries.
  EXPECT_EQ(syncSoftwareRender(true, (tmp / "none").string(), targets).copied, 0);
  // Switching on logs its count even when it is zero, unlike switching off.
  EXPECT_NE(logs().back().find("0 个渲染库就绪"), std::string::npos);
  fs::remove_all(tmp);
}
