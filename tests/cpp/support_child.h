#pragma once

// Runs code in a child process of the test, for what only another process shows: a kill, a
// file-size limit, a lock held by someone else. Header-only, so that it costs nothing to the
// test programs that do not fork.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// How a child ended: its exit code, or the signal that ended it.
struct ChildEnd {
  bool signalled;
  int code;
};

inline ChildEnd waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// The child runs body and ends with the code it returns, 99 when body ends in the error exit,
// 98 on any other exception; it never returns into the test framework.
inline pid_t startChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int code;
  try {
    code = body();
  } catch (int) {
    code = 99;
  } catch (...) {
    code = 98;
  }
  _exit(code);
}

inline ChildEnd runChild(const std::function<int()>& body) {
  return waitForChild(startChild(body));
}

// Ends the calling process at once, as a kill from outside would: nothing is closed or flushed.
[[noreturn]] inline void killSelf() {
  kill(getpid(), SIGKILL);
  _exit(97);
}

// Files this process writes may not grow past limit bytes; a write past it fails instead of
// ending the process.
inline void limitFileSize(rlim_t limit) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit bounded;
  getrlimit(RLIMIT_FSIZE, &bounded);
  bounded.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &bounded);
}

inline ChildEnd killChild(pid_t pid) {
  kill(pid, SIGKILL);
  return waitForChild(pid);
}

// A child that runs body, tells the test it has, and then waits to be killed: for a state that
// another process must hold while the test looks at it. Killed at the latest when the object
// goes, so that a test that fails half way leaves no child behind (holding the test's output
// open, among others).
class HeldChild {
 public:
  explicit HeldChild(const std::function<void()>& body) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      char done = 1;
      try {
        body();
      } catch (...) {
        done = 0;
      }
      if (write(ready[1], &done, 1) != 1) _exit(96);
      for (;;) pause();
    }
    close(ready[1]);
    char done = 0;
    if (read(ready[0], &done, 1) != 1) done = 0;
    close(ready[0]);
    if (!done) kill();
  }
  ~HeldChild() { kill(); }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  // True while the child holds what body made.
  bool holding() const { return pid > 0; }
  ChildEnd kill() {
    if (pid <= 0) return {false, -1};
    ChildEnd end = killChild(pid);
    pid = -1;
    return end;
  }

 private:
  pid_t pid = -1;
};
