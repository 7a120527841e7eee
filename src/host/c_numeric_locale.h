// Numbers in the C locale's form on this thread for a while, whatever locale a script chose.
#pragma once

#include <locale.h>

namespace korvan {

// While the object lives, printf and strtod on this thread write and read '.' as the decimal
// point. Script source is read by the interpreter's lexer, where a comma separates expressions:
// "1,5" of a German locale would be two numbers (or the lexer's malformed numeral in a locale of a
// point of two bytes). The other threads and the locale a script set are left alone. Where the C
// locale cannot be made (no memory), the thread keeps its own.
class CNumericLocale {
 public:
  CNumericLocale() : previous_(uselocale(Classic())) {}
  ~CNumericLocale() {
    if (previous_ != locale_t(0)) uselocale(previous_);
  }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  static locale_t Classic() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
  }
  locale_t previous_;
};

}  // namespace korvan
