# Raspberry Pi: the Debian package for arm64 (64-bit Raspberry Pi OS) or
# armhf (32-bit), and the test suite, with Debian's cross compilers
# (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf) and qemu-user:
#   make package ARCH=arm64|armhf   build-<arch>/quivant_<version>-1_<arch>.deb
#   make test-arm64, test-armhf     the suite cross-built in build-<arch>-tests
#                                   and run under qemu-aarch64 or qemu-arm
CROSS_TOOLCHAIN_arm64 := $(CURDIR)/cmake/aarch64-linux-gnu.cmake
CROSS_TOOLCHAIN_armhf := $(CURDIR)/cmake/arm-linux-gnueabihf.cmake
CROSS_QEMU_arm64 := qemu-aarch64
CROSS_QEMU_armhf := qemu-arm

.PHONY: cross-build test-arm64 test-armhf

# The program alone (no tests) for ARCH, in build-<arch>/.
cross-build:
	@test -n "$(CROSS_TOOLCHAIN_$(ARCH))" || { echo "ARCH=$(ARCH): no cross build for it (arm64, armhf; $(HOST_ARCH) builds natively)" >&2; exit 1; }
	cmake -S . -B build-$(ARCH) -DCMAKE_TOOLCHAIN_FILE=$(CROSS_TOOLCHAIN_$(ARCH)) \
	  -DCMAKE_BUILD_TYPE=Release -DQUIVANT_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-$(ARCH) -j $(JOBS)

# The whole suite runs as one test under the emulator (tests/CMakeLists.txt),
# with the install check, which runs the installed program under it too.
test-arm64 test-armhf: test-%:
	@command -v $(CROSS_QEMU_$*) >/dev/null || { echo "test-$*: no $(CROSS_QEMU_$*) (apt-get install qemu-user)" >&2; exit 1; }
	cmake -S . -B build-$*-tests -DCMAKE_TOOLCHAIN_FILE=$(CROSS_TOOLCHAIN_$*) \
	  -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-$*-tests -j $(JOBS)
	cd build-$*-tests && ctest --output-on-failure -j $(JOBS) -R '^(cross\.|doc\.install_layout$$)'
