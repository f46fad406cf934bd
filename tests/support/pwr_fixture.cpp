/*
 * Holds a definition record for a test's lifetime and copies line lists into strings that stay
 * valid after the record is freed.
 */
#include "pwr_fixture.h"

#include <gtest/gtest.h>

#include "array.h"

PostDefHolder::PostDefHolder(bool withDefaults) {
  EXPECT_EQ(PwrCreate(&postDef), 0);
  if (withDefaults) {
    EXPECT_EQ(PwrSetDefaults(postDef), 0);
  }
}

PostDefHolder::~PostDefHolder() { PwrFree(&postDef); }

LineList PwrLines(const PTRARRAY_t* list) {
  LineList lines;
  for (int32_t i = 0; i < list->count; ++i) lines.emplace_back(static_cast<const char16_t*>(list->items[i]));
  return lines;
}
