# The two commands a developer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The project's own Node, when scripts/install-node put one there (the machine's is too old).
export PATH := $(CURDIR)/.node/bin:$(PATH)
ifdef CI
CMAKE_FLAGS += -DKVL_WERROR=ON
endif

.PHONY: all deps web build run test test-native test-web test-e2e bench format clean

all: build

deps:
	./scripts/install-deps
	./scripts/install-node
	./scripts/npm-deps

web: deps
	cd web && npm run build

build: web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-app $(BUILD)/kinvale

test: build
	./scripts/run-tests $(BUILD)

test-native:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-web:
	cd web && npm run check && npm test

test-e2e:
	./scripts/run-e2e $(BUILD)

bench: build
	./scripts/run-bench $(BUILD)

format:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) web/dist
