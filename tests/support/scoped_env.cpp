/*
 * Copies the old value before overwriting it but stores the name as a bare pointer, which must
 * outlive the object.
 */
#include "scoped_env.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_.has_value()) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}
