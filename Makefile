# make run   installs what is missing, builds (Release) and starts the server
#            on port 7074 in the foreground.
# make test  installs what is missing, builds and runs every test.
BUILD_DIR ?= build
DEBUG_DIR ?= build-debug
JOBS ?= $(shell nproc)
PORT ?= 7074

.PHONY: all deps configure build run test debug test-debug bench demo clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/vtr-store-git --port $(PORT)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

$(DEBUG_DIR)/build.ninja: | deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug

debug: deps $(DEBUG_DIR)/build.ninja
	cmake --build $(DEBUG_DIR) -j $(JOBS)

test-debug: debug
	cd $(DEBUG_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

demo: build
	scripts/demo

bench: build
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && "$$b" || true; done

clean:
	rm -rf $(BUILD_DIR) $(DEBUG_DIR)
