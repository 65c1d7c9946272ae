# make run   - install what building and running need, build into build/, start the tray app
# make test  - install that and the test rig, build with the tests, run every test
# make install [PREFIX=DIR] - the bundle into ~/Applications (or DIR), with its launcher entry
# make deb   - the Debian package for this machine's release, build/gaugelet_VERSION_ARCH.deb
BUILD ?= build
PREFIX ?= $(HOME)/Applications
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test install deb clean

all: build

# Which set of packages the set-up installs: "run" (build and run), "test" (and the test rig) or
# "deb" (and the Debian packaging tools).
# The build folder has the tests when the test rig is there.
SET = run
test: SET = test
deb: SET = deb

setup:
	@./scripts/setup.sh $(SET)

# Our own builds treat warnings as errors; a build folder made by hand without that is switched
# over, and one made by "make run" gets its tests for "make test".
configure: setup
	@tests=$$([ $(SET) = test ] && echo ON || echo OFF); \
	if [ ! -f $(BUILD)/build.ninja ]; then \
	    cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAUGELET_WERROR=ON \
	        -DGAUGELET_BUILD_TESTS=$$tests; \
	elif ! grep -qx 'GAUGELET_WERROR:BOOL=ON' $(BUILD)/CMakeCache.txt || \
	     { [ $$tests = ON ] && ! grep -qx 'GAUGELET_BUILD_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt; }; then \
	    cmake -S . -B $(BUILD) -DGAUGELET_WERROR=ON $$([ $$tests = ON ] && echo -DGAUGELET_BUILD_TESTS=ON); \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/gaugelet

test: build
	./scripts/run-tests.sh $(BUILD)

# The launcher entry and icon go where launchers look: for the default ~/Applications into the
# user's data folder ($XDG_DATA_HOME, else ~/.local/share), beside a PREFIX given here into
# PREFIX/share (the place for /usr/local, /opt/... and staging folders).
ifeq ($(origin PREFIX),file)
INSTALL_DATADIR := $(if $(filter /%,$(XDG_DATA_HOME)),$(XDG_DATA_HOME),$(HOME)/.local/share)
endif

install: build
	GAUGELET_INSTALL_DATADIR="$(INSTALL_DATADIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Built the Debian way (dpkg-buildpackage, debian/) from a copy of the tree in $(BUILD)/deb.
deb: setup
	@JOBS=$(JOBS) ./scripts/deb.sh $(BUILD)

clean:
	rm -rf $(BUILD)
