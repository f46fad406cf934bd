// Test helper: runs a check as an unprivileged user, so that file and folder
// permissions bind also when the tests run as the super-user.
#pragma once

#include <functional>

// The check's result. Run as the super-user, the check runs in a child process
// under the user "nobody" and its result (-10 to 244) comes back through the
// exit status; 999 when the child could not be run.
int RunUnprivileged(const std::function<int()>& check);
