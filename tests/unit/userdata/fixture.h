/*
 * Builds an App whose data and game folders share one temporary folder, so removing that folder
 * clears up after a test. Tests lay out files with put under the paths from game() and inst(), run
 * an operation on the App and read the result back with slurp or zipEntries. The settings are
 * initialised last, once both folders exist.
 */
#pragma once
// A fresh App over a temporary game directory, with helpers to lay out files.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/app.h"
#include "support/launcher.h"

namespace udtest {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// name -> content of every entry of a ZIP archive held in memory or on disk.
inline std::map<std::string, std::string> zipEntries(const std::string& bytesOrPath, bool inMemory) {
  std::map<std::string, std::string> out;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_t* za = nullptr;
  if (inMemory) {
    // The 0 tells libzip not to free the buffer. It is not copied either, so the string has to
    // outlive the archive, which is closed before this function returns.
    zip_source_t* src = zip_source_buffer_create(bytesOrPath.data(), bytesOrPath.size(), 0, &ze);
    za = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
    // A successful open hands the source over to the archive; only after a failed one is it still
    // ours to free.
    if (!za && src) zip_source_free(src);
  } else {
    int code = 0;
    za = zip_open(bytesOrPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  }
  zip_error_fini(&ze);
  // An archive that can't be opened gives an empty map, the same as one without entries.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // Sized to the uncompressed length. An entry that can't be opened stays in the map as that
    // many zero bytes.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, data.data(), data.size());
      zip_fclose(f);
    }
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::makeTempDir("tovra-ud");
    app = std::make_unique<App>((dir / "data").string());
    fs::create_directories(app->DataDir);
    Settings s;
    s.GameDir = (dir / "game").string();
    fs::create_directories(s.GameDir);
    app->settings.init(app->settingsFile(), s);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path game() const { return dir / "game"; }
  // Asks the App on each call, so the path follows a switch of instance; with no current instance
  // it equals game().
  fs::path inst() const { return fs::path(app->instanceDir()); }

  fs::path dir;
  std::unique_ptr<App> app;
};

// Names no route may take as a plain file or folder name.
inline const std::vector<std::string>& hostileNames() {
  // The name with a zero byte needs its explicit length, or it would end after the x.
  static const std::vector<std::string> names{"",
                                              "..",
                                              ".",
                                              "../outside",
                                              "..\\outside",
                                              "a/b",
                                              "a\\b",
                                              std::string("x\0y", 3),
                                              std::string(300, 'a'),
                                              "CON",
                                              "nul.txt",
                                              "com1",
                                              "/etc",
                                              "..\\..\\"};
  return names;
}

}  // namespace udtest
