// The signature rule: what is surely another format's, and that no picture's bytes are
// taken for it but once in billions.
#include "picture/signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace picture {
namespace {

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string utf16(const std::string& text, bool big_endian) {
  std::string out;
  for (const char c : text) out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  return out;
}

TEST(Signature, MarkupAfterSpaceMarksOrInUtf16IsAnotherFormatsAndCouldBeAnImage) {
  const std::vector<std::string> others = {
      "<svg/>",
      "<SVG/>",
      "  \n<svg/>",
      "\xEF\xBB\xBF<?xml version='1.0'?>",
      "\xEF\xBB\xBF \r\n<svg/>",
      "<!-- a comment -->",
      "<!DOCTYPE svg>",
      "\xFF\xFE" + utf16("<?xml", false),
      "\xFE\xFF" + utf16(" <svg", true),
      utf16("<?xml", false),
      utf16("\n<svg", true),
      std::string("\x1F\x8B\x08\0\0\0\0\0", 8),
  };
  for (const std::string& head : others) {
    EXPECT_TRUE(is_other_image(span_of(head))) << head;
    EXPECT_TRUE(could_be_image(span_of(head))) << head;
  }
  // A '<' alone, or markup that ends before its sign is whole, is no SVG.
  for (const std::string head : {"<", "<sv", "  <a", "<\x01\x02\x03\x04", "\xFF\xFE<"})
    EXPECT_FALSE(is_other_image(span_of(head))) << head;
}

TEST(Signature, NoRandomPictureIsTakenForAnotherFormat) {
  std::mt19937 random(31);
  int taken = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string head(kSignatureBytes, '\0');
    for (char& c : head) c = static_cast<char>(random() & 0xFF);
    taken += is_other_image(span_of(head)) ? 1 : 0;
  }
  EXPECT_EQ(taken, 0);
}

}  // namespace
}  // namespace picture
