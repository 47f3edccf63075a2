// The demo world's runtime is a Java home packed as an Adoptium archive: what
// the launcher unpacks from it must be a runnable tree, whatever links the
// home holds.
#include "archive/unpack.h"
#include "fakeworld/demo.h"
#include "net_fixture.h"

namespace {

namespace fs = std::filesystem;

class DemoRuntimeTest : public NetTest {};

TEST_F(DemoRuntimeTest, PackedHomeUnpacksAsARunnableTreeWithLinksResolved) {
  fs::path home = dir / "jdk", outside = dir / "etc";
  for (const auto& d :
       {home / "bin", home / "lib" / "server", home / "conf", home / "jmods", home / "man", outside / "policy"})
    fs::create_directories(d);
  put((home / "bin" / "java").string(), "#!/bin/sh\necho java\n");
  fs::permissions(home / "bin" / "java", static_cast<fs::perms>(0755));
  put((home / "lib" / "modules").string(), sample(300000));
  put((home / "lib" / "server" / "libjvm.so").string(), "elf");
  put((home / "release").string(), "IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"21.0.2\"\n");
  put((home / "jmods" / "java.base.jmod").string(), "not runtime");
  put((outside / "jvm.cfg").string(), "-server KNOWN\n");
  put((outside / "policy" / "default.policy").string(), "grant {};\n");
  fs::create_symlink(outside / "jvm.cfg", home / "lib" / "jvm.cfg");      // a file elsewhere
  fs::create_symlink(outside / "policy", home / "conf" / "policy");       // a folder elsewhere
  fs::create_symlink("../../openjdk/src.zip", home / "lib" / "src.zip");  // dangling
  EXPECT_EQ(fakeworld::javaHomeMajor(home.string()), 21);

  auto archive = fakeworld::packJavaHome(home.string(), "jdk-21-demo");
  ASSERT_TRUE(archive.ok()) << archive.msg();
  put(file("rt.tar.gz"), *archive);
  fs::path dest = dir / "runtimes" / "java21-linux-x64";
  ASSERT_TRUE(extractTarGz(file("rt.tar.gz"), dest.string()).ok());

  fs::path top = dest / "jdk-21-demo";
  ASSERT_TRUE(fs::is_regular_file(top / "bin" / "java"));
  EXPECT_EQ(fs::status(top / "bin" / "java").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(slurp((top / "lib" / "modules").string()), sample(300000));
  EXPECT_EQ(slurp((top / "lib" / "server" / "libjvm.so").string()), "elf");
  // Links arrive as the files they pointed to: nothing in the tree points out of it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(top / "lib" / "jvm.cfg")));
  EXPECT_EQ(slurp((top / "lib" / "jvm.cfg").string()), "-server KNOWN\n");
  EXPECT_EQ(slurp((top / "conf" / "policy" / "default.policy").string()), "grant {};\n");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(top / "conf" / "policy")));
  // Only what a runtime needs.
  EXPECT_FALSE(fs::exists(fs::symlink_status(top / "lib" / "src.zip")));
  EXPECT_FALSE(fs::exists(top / "jmods"));
  EXPECT_FALSE(fs::exists(top / "man"));
  EXPECT_TRUE(fs::exists(top / "release"));

  put((home / "release").string(), "JAVA_VERSION=\"1.8.0_392\"\n");
  EXPECT_EQ(fakeworld::javaHomeMajor(home.string()), 8);
  EXPECT_EQ(fakeworld::javaHomeMajor((dir / "nowhere").string()), 0);
}

}  // namespace
