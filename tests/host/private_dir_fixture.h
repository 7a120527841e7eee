// A private temporary directory for tests that write files, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// SetUp gives each test a fresh directory and keeps its path in dir_, which Path and Write build
// on until TearDown.
class PrivateDirFiles : public testing::Test {
 protected:
  // The directory is made as <TMPDIR or /tmp>/<prefix>_XXXXXX.
  explicit PrivateDirFiles(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix_ + "_XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name; on failure dir_
    // stays empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A missing or empty file gives an empty string: inserting nothing only sets failbit on s.
    s << in.rdbuf();
    return s.str();
  }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    // The temporary stream closes as this statement ends, flushing the text before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string prefix_;
  std::string dir_;
};
