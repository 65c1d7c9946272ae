# make run   - install what is missing, build into build/, start the tray app
# make test  - the same set-up, then every test
BUILD ?= build
PREFIX ?= $(HOME)/Applications
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test install clean

all: build

setup:
	@./scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/gaugelet

test: build
	./scripts/run-tests.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD)
