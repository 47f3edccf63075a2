#pragma once
// A fakeworld on 127.0.0.1 and a temporary folder for each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/waits.h"
#include "fakeworld/fakeworld.h"
#include "net/http.h"
#include "support/launcher.h"

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    dir = testsupport::makeTempDir("tovra-net");
    saved = waits();
  }
  void TearDown() override {
    setWaits(saved);
    world.stop();
    std::filesystem::remove_all(dir);
  }
  std::string url(const std::string& path) const { return world.baseURL() + path; }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // size bytes that differ at every position from their neighbours' pattern.
  static std::string sample(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
  }

  fakeworld::World world;
  std::filesystem::path dir;
  Waits saved;
};
