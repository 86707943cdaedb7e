// DOS names: which are valid 8.3 names, and matching through the fixed 8 + 3 form.
#include "dos/search.h"

#include <gtest/gtest.h>

namespace dos {
namespace {

// Two tables drive the checks: valid_dos_name must accept or refuse single names, then
// dos_name_matches must give the stated answer for pattern and name pairs. Each failure prints its
// own row, and the loops carry on to the remaining rows.
TEST(DosNames, ValidNamesAndMatching) {
  for (const char* ok : {"a", "ABCDEFGH.TXT", "a.b", "x-y_z~1.p!c", "#1"})
    EXPECT_TRUE(valid_dos_name(ok)) << ok;
  for (const char* bad : {"", ".", ".hidden", "abcdefghi", "a.html", "a.b.c", "a b", "a+b", "a[1]",
                          "a;b", "name.", "\x01"})
    EXPECT_FALSE(valid_dos_name(bad)) << bad;
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "*" misses "a.pic" because a pattern without a dot leaves three spaces as its extension, while
  // "*.*" fills it with '?'.
  const Case cases[] = {
      {"*.*", "anything.pic", true},
      {"*.*", "noext", true},
      {"*", "noext", true},
      {"*", "a.pic", false},
      {"a?", "a", true},
      {"a?", "ab", true},
      {"a?", "abc", false},
      {"a?", "a1.pic", false},
      {"*.PIC", "card.pic", true},
      {"c*.p?c", "CARD.PXC", true},
      {"c*d.pic", "cxyz.pic", true},  // after '*' nothing counts
      {"??.*", "abc.d", false},
      {"abcdefghij.pic", "abcdefgh.pic", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

}  // namespace
}  // namespace dos
