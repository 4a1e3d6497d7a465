// A tracer for the kill tests: runs a program under ptrace and kills it with
// SIGKILL on entry to its n-th file system call, counted from the call that
// creates a file whose name ends in a given text.
//
//   killat END N COUNTFILE PROGRAM [ARGUMENT ...]
//
// With N 0 nothing is killed, and COUNTFILE gets the number of those calls.
// With KILLAT_PAUSE set to a number of seconds (fractions allowed), the
// n-th call is held that long instead, and the program then goes on: a
// test can act while the program stands at that point.
// The exit status is the program's (128 + s when signal s ended it).
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The calls that open, write, flush, close, rename or delete a file.
bool counted(long nr) {
  static const long calls[] = {
#ifdef SYS_open
      SYS_open,
#endif
#ifdef SYS_creat
      SYS_creat,
#endif
#ifdef SYS_rename
      SYS_rename,
#endif
#ifdef SYS_renameat
      SYS_renameat,
#endif
#ifdef SYS_unlink
      SYS_unlink,
#endif
      SYS_openat,    SYS_write, SYS_writev,    SYS_pwrite64, SYS_fsync,
      SYS_fdatasync, SYS_close, SYS_renameat2, SYS_unlinkat, SYS_ftruncate,
  };
  for (long c : calls)
    if (c == nr) return true;
  return false;
}

// The string at address at in the traced process (at most 255 bytes).
std::string peek(pid_t pid, unsigned long at) {
  char buf[256] = {};
  iovec local{buf, sizeof buf - 1}, remote{(void*)at, sizeof buf - 1};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0) return "";
  return buf;
}

int status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: killat END N COUNTFILE PROGRAM [ARGUMENT ...]\n");
    return 2;
  }
  const std::string end = argv[1];
  const long n = atol(argv[2]);
  const char* pause = getenv("KILLAT_PAUSE");
  const double hold = pause ? atof(pause) : 0;
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st)) return 2;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         (void*)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
  bool armed = false;
  long seen = 0;
  int sig = 0;  // a signal for the program, passed on
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, (void*)(long)sig);
    sig = 0;
    if (waitpid(pid, &st, 0) < 0) return 2;
    if (WIFEXITED(st) || WIFSIGNALED(st)) break;
    int s = WSTOPSIG(st);
    if (s == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, (void*)sizeof info, &info) <= 0 ||
          info.op != PTRACE_SYSCALL_INFO_ENTRY)
        continue;
      long nr = (long)info.entry.nr;
      if (!armed && nr == SYS_openat && (info.entry.args[2] & O_CREAT)) {
        std::string name = peek(pid, info.entry.args[1]);
        armed = name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
      }
      if (armed && counted(nr) && ++seen == n) {
        if (pause) {
          // The program stays stopped at the call's entry meanwhile.
          struct timespec t = {(time_t)hold, (long)((hold - (double)(time_t)hold) * 1e9)};
          while (nanosleep(&t, &t) != 0 && errno == EINTR) {
          }
        } else {
          kill(pid, SIGKILL);
          while (waitpid(pid, &st, 0) >= 0 && !WIFEXITED(st) && !WIFSIGNALED(st)) {
          }
          return status(st);
        }
      }
    } else if (s != SIGTRAP) {
      sig = s;  // the event stop of an exec takes none
    }
  }
  if (n == 0) {
    FILE* f = fopen(argv[3], "w");
    if (!f || fprintf(f, "%ld\n", seen) < 0 || fclose(f) != 0) return 2;
  }
  return status(st);
}
