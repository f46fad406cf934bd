/*
 * Checks when a text counts as a number and what value is read from it, without opening a window.
 */
#include "numbertext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(NumberText, CompleteOnlyWhenWorthTaking) {
  // A sign or separator with nothing but zeros after it (-0, .00) gives 0, while 0 and -0,5 give
  // 1.
  const std::vector<std::pair<std::u16string, int>> cases = {
      {u"", 0},    {u"   ", 0},    {u"-", 0},    {u".", 0},  {u"-0", 0},     {u".00", 0}, {u"-abc", 0},
      {u" - ", 0}, {u".5", 1},     {u"-0.5", 1}, {u"0", 1},  {u"125.75", 1}, {u"abc", 1}, {u" 42 ", 1},
      {u"-.5", 1}, {u"\t-7\t", 1}, {u",", 0},    {u"-,", 0}, {u",00", 0},    {u",5", 1},  {u"-0,5", 1}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IsNumberTextComplete(text), expected) << std::string(text.begin(), text.end());
  }
  EXPECT_EQ(NumberTextToDouble(u" 12.5mm"), 12.5);
  EXPECT_EQ(NumberTextToDouble(u"+3"), 3.0);
  EXPECT_EQ(NumberTextToDouble(u"x1"), 0.0);
  EXPECT_EQ(GetWindowInt(nullptr), 0);
  EXPECT_EQ(IsWindowNumberComplete(nullptr), 0);
}

}  // namespace
