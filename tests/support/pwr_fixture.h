// Test helpers for definition records.
#pragma once

#include <string>
#include <vector>

#include "pwr.h"

// A record created (and given its factory defaults unless told otherwise)
// for the life of the holder.
struct PostDefHolder {
  POSTDEF_t* postDef = nullptr;
  explicit PostDefHolder(bool withDefaults = true);
  ~PostDefHolder();
  PostDefHolder(const PostDefHolder&) = delete;
  PostDefHolder& operator=(const PostDefHolder&) = delete;
  POSTDEF_t* operator->() const { return postDef; }
};

using LineList = std::vector<std::u16string>;

// The lines of a line list.
LineList PwrLines(const PTRARRAY_t* list);
