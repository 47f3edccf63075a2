// Configuration templates.
#include <gtest/gtest.h>

#include "fixture.h"
#include "userdata/templates.h"

namespace {

using namespace udtest;

using Templates = AppFixture;

// Follows templates from saving to deletion. The file name comes from the cleaned template name,
// so "Low End" and "Low-End!" get separate files, while " Low End " is trimmed and overwrites the
// first.
TEST_F(Templates, SaveListApplyDelete) {
  ConfigTemplate spaces;
  spaces.Name = "   ";
  EXPECT_EQ(saveTemplate(*app, spaces).msg(), "模板名不能为空");
  ConfigTemplate low;
  low.Name = "Low End";
  low.MemoryMB = 2048;
  low.Threads = 8;
  low.ExtraJVM = "-XX:+UseG1GC";
  ASSERT_TRUE(saveTemplate(*app, low).ok());
  low.Name = "Low-End!";
  ASSERT_TRUE(saveTemplate(*app, low).ok());
  low.Name = " Low End ";
  low.Desc = "second";
  ASSERT_TRUE(saveTemplate(*app, low).ok());
  // Listing passes over a file that does not parse, one with a value of the wrong type, and one
  // whose extension is not in lower case.
  put(game() / "templates" / "broken.json", "{not json");
  put(game() / "templates" / "wrong.json", R"({"memoryMB": "lots"})");
  put(game() / "templates" / "note.JSON", "{}");
  auto list = listTemplates(*app);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Low-End!");  // Low-End.json sorts before Low_End.json
  EXPECT_EQ(list[1].Name, "Low End");
  EXPECT_EQ(list[1].Desc, "second");
  EXPECT_TRUE(fs::exists(game() / "templates" / "Low_End.json"));
  EXPECT_TRUE(fs::exists(game() / "templates" / "Low-End.json"));

  // Applying fills only what is unset. Zero threads and blank JVM arguments count as unset,
  // whereas 4096 MB stays although the template says 2048. The result names the fields that
  // changed, so a second application returns an empty list.
  app->settings.update([](Settings& s) {
    s.MemoryMB = 4096;
    s.Threads = 0;
    s.Fullscreen = true;
    s.ExtraJVM = "  ";
  });
  auto applied = applyTemplate(*app, "Low End");
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(*applied, (std::vector<std::string>{"线程", "JVM附加参数"}));
  Settings s = app->settings.get();
  EXPECT_EQ(s.MemoryMB, 4096);
  EXPECT_EQ(s.Threads, 8);
  EXPECT_TRUE(s.Fullscreen);
  EXPECT_EQ(s.ExtraJVM, "-XX:+UseG1GC");
  EXPECT_TRUE(applyTemplate(*app, "Low End")->empty());

  ASSERT_TRUE(deleteTemplate(*app, "Low-End!").ok());
  EXPECT_EQ(deleteTemplate(*app, "Low-End!").msg(), "模板不存在");
  EXPECT_EQ(applyTemplate(*app, "nothing").msg(), "模板不存在");
}

TEST_F(Templates, HostileNames) {
  put(dir / "outside.json", "{}");
  put(game() / "outside.json", "{}");
  for (const auto& n : hostileNames()) {
    EXPECT_FALSE(deleteTemplate(*app, n).ok()) << n;
    EXPECT_FALSE(applyTemplate(*app, n).ok()) << n;
  }
  ConfigTemplate t;
  t.Name = "CON";
  EXPECT_EQ(saveTemplate(*app, t).msg(), "模板名不可用：CON");
  t.Name = std::string(300, 'a');
  EXPECT_EQ(saveTemplate(*app, t).msg(), "模板名过长");
  // Saving cleans the name to "outside" and stays in the templates folder. The two files of that
  // name further up must remain as they were.
  t.Name = "..\\..\\outside";
  ASSERT_TRUE(saveTemplate(*app, t).ok());
  EXPECT_TRUE(fs::exists(game() / "templates" / "outside.json"));
  EXPECT_EQ(slurp(game() / "outside.json"), "{}");
  EXPECT_TRUE(fs::exists(dir / "outside.json"));
}

}  // namespace
