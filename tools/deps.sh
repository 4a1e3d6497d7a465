#!/bin/sh
# Installs what a make target needs on a Debian machine: with apt-get when run
# as root, otherwise it names the command to run.
#   tools/deps.sh build   building the program: a C++ compiler, CMake,
#                         pkg-config, make, the ncurses and xxhash headers
#   tools/deps.sh package that, and what CPack calls: dpkg-dev (the
#                         package's dependencies), file (which of its files
#                         are programs), strip (binutils); git (the date of
#                         the last commit, which the package's files carry)
#   tools/deps.sh test    that, and the test tools: GoogleTest, tmux, clang
#                         with libFuzzer, Google Benchmark, man-db and mandoc
#                         (the man page's checks), lintian (the package's
#                         check), valgrind (the leak check), less (the
#                         benchmarks compare the pager's bytes with it)
# The rest that the tests call (sh, bash, find, gzip, setpriv, stty, dpkg-deb)
# is in every Debian.
set -u
what=${1:-test}
case $what in build | package | test) ;; *) echo "usage: tools/deps.sh build|package|test" >&2; exit 2 ;; esac
need=""
for c in cmake:cmake pkg-config:pkg-config make:make; do
  command -v "${c%%:*}" >/dev/null 2>&1 || need="$need ${c#*:}"
done
# Any C++ compiler will do for the program; g++ when there is none.
command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 ||
  command -v clang++ >/dev/null 2>&1 || need="$need g++"
pkg-config --exists ncurses 2>/dev/null || need="$need libncurses-dev"
pkg-config --exists libxxhash 2>/dev/null || need="$need libxxhash-dev"
if [ "$what" != build ]; then
  for c in dpkg-shlibdeps:dpkg-dev file:file strip:binutils git:git; do
    command -v "${c%%:*}" >/dev/null 2>&1 || need="$need ${c#*:}"
  done
fi
if [ "$what" = test ]; then
  for c in g++:g++ tmux:tmux clang++:clang man:man-db mandoc:mandoc lintian:lintian \
    valgrind:valgrind less:less; do
    command -v "${c%%:*}" >/dev/null 2>&1 || need="$need ${c#*:}"
  done
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
  # libFuzzer for the fuzz targets: the runtime of the default clang.
  command -v clang++ >/dev/null 2>&1 &&
    [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-"$(uname -m)".a)" ] ||
    need="$need libclang-rt-dev"
fi
# The same package can be named twice (g++); apt-get takes it once.
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q $need || exit 1
else
  echo "Missing:$need"
  echo "Run: sudo apt-get install$need"
  exit 1
fi
