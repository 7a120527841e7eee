// A private temporary directory for the text-file tests, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ChainTextFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvan_chains_XXXXXX";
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
    s << in.rdbuf();
    return s.str();
  }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string dir_;
};

// A stream open on the given text, closed when it goes.
struct TextStream {
  explicit TextStream(const std::string& path) : f(std::fopen(path.c_str(), "r")) {}
  ~TextStream() {
    if (f) std::fclose(f);
  }
  FILE* f;
};

// The value a number takes after being written with 16 significant digits.
inline double Printed(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%22.15E", x);
  return std::strtod(text, nullptr);
}
