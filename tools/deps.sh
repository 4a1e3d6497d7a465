#!/bin/sh
# Installs what building and testing need on a Debian machine: with apt-get
# when run as root, otherwise it names the command to run.
need=""
for c in cmake:cmake g++:g++ pkg-config:pkg-config tmux:tmux make:make clang++:clang man:man-db; do
  command -v "${c%%:*}" >/dev/null 2>&1 || need="$need ${c#*:}"
done
pkg-config --exists ncurses 2>/dev/null || need="$need libncurses-dev"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
# libFuzzer for the fuzz targets: the runtime of the default clang.
command -v clang++ >/dev/null 2>&1 &&
  [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-"$(uname -m)".a)" ] ||
  need="$need libclang-rt-dev"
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
