// A locale whose decimal point is not '.', set for LC_NUMERIC while the object lives: what the
// program writes after a script chose such a locale must read back. The machine's own when one is
// installed, otherwise one built by localedef into a private directory; without either, active()
// is false and the test skips. A comma (German), or Pashto's U+066B of two bytes in UTF-8.
#pragma once

#include <langinfo.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <initializer_list>

class DecimalPointLocale {
 public:
  // `source`: the locale localedef builds ("de_DE"); `installed`: names to try first.
  DecimalPointLocale(const std::string& point, const std::string& source, std::initializer_list<const char*> installed)
      : point_(point) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = before != nullptr ? before : "C";
    for (const char* name : installed)
      if (Use(name)) return;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvan_locale_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string built = dir_ + "/" + source + ".UTF-8";
    const std::string command = "localedef -i " + source + " -f UTF-8 '" + built + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1 || !std::filesystem::exists(built)) return;
    const char* path = std::getenv("LOCPATH");
    const std::string savedPath = path != nullptr ? path : "";
    setenv("LOCPATH", dir_.c_str(), 1);
    Use((source + ".UTF-8").c_str());
    if (path != nullptr)
      setenv("LOCPATH", savedPath.c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  ~DecimalPointLocale() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  DecimalPointLocale(const DecimalPointLocale&) = delete;
  DecimalPointLocale& operator=(const DecimalPointLocale&) = delete;

  bool active() const { return active_; }
  const std::string& point() const { return point_; }

 private:
  bool Use(const char* name) {
    if (std::setlocale(LC_NUMERIC, name) == nullptr) return false;
    if (std::string(nl_langinfo(RADIXCHAR)) == point_) return active_ = true;
    std::setlocale(LC_NUMERIC, saved_.c_str());
    return false;
  }

  std::string point_;
  std::string saved_;
  std::string dir_;
  bool active_ = false;
};

class CommaDecimalLocale : public DecimalPointLocale {
 public:
  CommaDecimalLocale()
      : DecimalPointLocale(",", "de_DE", {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {}
};

class TwoByteDecimalLocale : public DecimalPointLocale {
 public:
  TwoByteDecimalLocale() : DecimalPointLocale("\xd9\xab", "ps_AF", {"ps_AF.UTF-8", "ps_AF.utf8"}) {}
};
