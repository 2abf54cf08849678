# `make install [PREFIX=...]` installs the program, its manual page (gzipped),
# README, LICENSE, the copyright file, the nightly-job examples and FBB's
# nightly hook (default prefix /usr/local; DESTDIR is honoured), with the
# hook's settings file: /etc/default/quivant under PREFIX=/usr, else
# $(PREFIX)/etc/default/quivant, never replacing one that is there;
# `make package` builds the Debian package in the build directory, for this
# machine's architecture; `make package ARCH=arm64` or `ARCH=armhf` builds
# it with Debian's cross compilers in build-<arch>/ (mk/arm.mk).
PREFIX ?= /usr/local
HOST_ARCH := $(shell dpkg --print-architecture 2>/dev/null || echo amd64)
ARCH ?= $(HOST_ARCH)
PACKAGE_BUILD := $(if $(filter $(HOST_ARCH),$(ARCH)),$(BUILD),build-$(ARCH))

.PHONY: install package

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: $(if $(filter $(HOST_ARCH),$(ARCH)),build,cross-build)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@echo "Package: $$(ls -t $(abspath $(PACKAGE_BUILD))/quivant_*_$(ARCH).deb | head -n 1)"
