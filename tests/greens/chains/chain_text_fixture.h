// A private temporary directory for the text-file tests, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../host/private_dir_fixture.h"

class ChainTextFiles : public PrivateDirFiles {
 protected:
  ChainTextFiles() : PrivateDirFiles("korvan_chains") {}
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
