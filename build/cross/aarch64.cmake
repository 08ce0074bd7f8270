# The AArch64 programs' compiler where the host is another processor: Debian's cross g++,
# which ./setup unpacks into the tree's own prefix (see there why it is not installed). Its
# binutils are installed, found by its prefix: its programs take their objcopy and strip.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(opcost_cross_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.toolchain/aarch64-linux-gnu/usr)
cmake_path(NORMAL_PATH opcost_cross_prefix)
set(CMAKE_CXX_COMPILER ${opcost_cross_prefix}/bin/aarch64-linux-gnu-g++-12)
# The emulator that runs the programs on the host, and where their loader and libraries are.
set(OPCOST_CROSS_EMULATOR ${opcost_cross_prefix}/bin/qemu-aarch64-static)
set(OPCOST_CROSS_LIBRARIES /usr/aarch64-linux-gnu)
set(OPCOST_CROSS_ELF_MACHINE 183)
# Its binutils, installed, which CMake finds by the compiler's name: the host's tools that
# strip or copy its programs take these.
set(OPCOST_CROSS_BINUTILS /usr/bin/aarch64-linux-gnu-)
