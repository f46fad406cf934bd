/*
 * Runs the check in a forked child that has dropped root, and carries its result back as a shifted
 * exit status.
 */
#include "unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr uid_t kNobody = 65534;
constexpr int kResultOffset = 10;  // exit statuses are 0..255
}  // namespace

int RunUnprivileged(const std::function<int()>& check) {
  if (geteuid() != 0) return check();
  const pid_t child = fork();
  if (child < 0) return 999;
  if (child == 0) {
    // The group must change first, since setgid needs the root rights that setuid gives up.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
    _exit(check() + kResultOffset);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return 999;
  return WEXITSTATUS(status) - kResultOffset;
}
