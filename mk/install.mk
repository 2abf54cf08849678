# `make install [PREFIX=...]` installs the program, its manual page, README and
# LICENSE (default prefix /usr/local; DESTDIR is honoured);
# `make package` builds the Debian package in the build directory.
PREFIX ?= /usr/local

.PHONY: install package

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB
	@echo "Package: $$(ls -t $(abspath $(BUILD))/quivant_*.deb | head -n 1)"
