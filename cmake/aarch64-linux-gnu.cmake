# The 64-bit ARM build, made on x86-64 with Debian's cross compiler (g++-aarch64-linux-gnu).
# The target's libraries (libattr) come from Debian's arm64 packages, which the cross
# compiler finds in /usr/lib/aarch64-linux-gnu; GoogleTest is built for the target from Debian's
# source package (tools/test-arm64). Test binaries, ctest's discovery of their cases included,
# run under qemu-user, with the target's C library from the cross compiler's own tree. They are
# started through the target's loader: qemu 7.2 loading a program and its loader itself hangs
# in the program's first new thread or child process. The leak checker of the sanitizer build
# cannot run there (it stops threads as a debugger does); the x86-64 build's tests look for
# leaks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR env ASAN_OPTIONS=detect_leaks=0
    qemu-aarch64 -L /usr/aarch64-linux-gnu /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
    --library-path /usr/aarch64-linux-gnu/lib)
