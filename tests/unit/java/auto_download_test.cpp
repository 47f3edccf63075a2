#include <gtest/gtest.h>

#include <cstdlib>

#include "app/settings.h"
#include "fakeworld/adoptium.h"
#include "java/download.h"
#include "java/java.h"
#include "java/ready.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

// Majors no machine has, so every requirement below ends in a download.
class AutoDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    // Only majors 30 and 31 are published, which is what makes the request for 32 fail.
    adoptium = std::make_unique<fakeworld::Adoptium>(world, fakeworld::AdoptiumOptions{{30, 31}, {"linux"}, 4 << 10});
    setenv("TOVRA_URL_ADOPTIUM", world.baseURL().c_str(), 1);
    // The variable has to be set before this call, which makes the app use it; TearDown repeats
    // the pair in reverse.
    reloadServiceURLs();
    root = testsupport::makeTempDir("autodl");
    app = std::make_unique<App>(root.string());
    app->settings.init((root / "settings.json").string(), Settings{});
  }
  void TearDown() override {
    unsetenv("TOVRA_URL_ADOPTIUM");
    reloadServiceURLs();
    world.stop();
    fs::remove_all(root);
  }
  // For 30 this gives runtimes/java30-linux-x64/jdk-30.0.1+12-jre/bin/java under root.
  std::string binOf(int major) {
    return (root / "runtimes" / ("java" + std::to_string(major) + "-linux-x64") /
            ("jdk-" + std::to_string(major) + ".0.1+12-jre") / "bin" / "java")
        .string();
  }
  // Declared before adoptium, which is built on it, so it is destroyed after it.
  fakeworld::World world;
  std::unique_ptr<fakeworld::Adoptium> adoptium;
  fs::path root;
  std::unique_ptr<App> app;
};

TEST_F(AutoDownloadTest, EnsureDownloadsWithItsOwnTaskWhenNoneRuns) {
  auto path = ensureJavaReady(*app, "", 30);
  ASSERT_TRUE(path.ok()) << path.msg();
  EXPECT_EQ(*path, binOf(30));
  EXPECT_EQ(app->settings.get().JavaPath, binOf(30));
  TaskPtr task = app->tasks.current();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Title, "自动下载 Java 30");
  EXPECT_EQ(task->status(), TaskStatus::Done);
  // Next time the runtime is simply there.
  EXPECT_EQ(bestJava(*app, 30), binOf(30));
}

TEST_F(AutoDownloadTest, DownloadRunsInsideTheRunningTaskAndLeavesItsStatus) {
  auto install = app->tasks.claim("install", "安装 1.21");
  ASSERT_TRUE(install.ok());
  auto path = ensureJavaReady(*app, "", 31);
  ASSERT_TRUE(path.ok()) << path.msg();
  EXPECT_EQ(app->tasks.current(), *install);
  EXPECT_EQ((*install)->status(), TaskStatus::Running);
  EXPECT_EQ((*install)->snapshot()["progress"]["current"], "Temurin 31");
}

TEST_F(AutoDownloadTest, DownloadErrorIsReturnedUnchangedAndFailsOwnTask) {
  auto path = ensureJavaReady(*app, "", 32);  // not published
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.msg().rfind("下载 Java 32 失败：", 0), 0u) << path.msg();
  EXPECT_EQ(app->tasks.current()->status(), TaskStatus::Failed);
  EXPECT_EQ(app->settings.get().JavaPath, "");
}

}  // namespace
