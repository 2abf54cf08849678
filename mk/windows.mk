# `make windows` cross-compiles build-windows/quivant.exe (static, x86-64) with
# Debian's mingw-w64; `make test-windows` cross-compiles the test suite and
# runs it under wine, in a wine prefix of its own inside the build directory;
# `make package-windows` packs the program with its guide into a zip.
WINDOWS_BUILD ?= build-windows
WINDOWS_TEST_BUILD ?= build-windows-tests
WINDOWS_TOOLCHAIN := $(CURDIR)/cmake/mingw-w64-x86_64.cmake
WINE ?= $(shell command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)

# A fresh prefix per build directory; no Mono or Gecko (nothing here needs
# them, and wine would try to fetch them); no debug chatter on stderr.
WINE_ENV = WINEPREFIX=$(abspath $(WINDOWS_TEST_BUILD))/wine-prefix WINEDEBUG=-all \
           WINEDLLOVERRIDES="mscoree=;mshtml="

.PHONY: windows test-windows

windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DQUIVANT_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target quivant

test-windows:
	@command -v $(WINE) >/dev/null || { echo "test-windows: no wine (apt-get install wine)" >&2; exit 1; }
	cmake -S . -B $(WINDOWS_TEST_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=$(WINE) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_TEST_BUILD) -j $(JOBS)
	$(WINE_ENV) $(WINE) wineboot --init >/dev/null 2>&1 || true
	cd $(WINDOWS_TEST_BUILD) && $(WINE_ENV) ctest --output-on-failure -R '^windows\.'

# `make package-windows` packs build-windows/quivant-<version>-win64.zip:
# quivant.exe, README.txt (the Windows guide, doc/windows/README.txt) and
# LICENSE.txt, the text files with CR LF line ends.
.PHONY: package-windows

package-windows: windows
	cmake --build $(WINDOWS_BUILD) --target windows_zip
	@echo "Zip: $$(ls -t $(abspath $(WINDOWS_BUILD))/quivant-*-win64.zip | head -n 1)"
