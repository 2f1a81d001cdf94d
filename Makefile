# make run   install what is missing, build, start the player
# make windows  install what is missing, cross-build build-windows/brevitone.exe with mingw-w64
# make test  install what is missing, a bounded minute of the reader's fuzzer, then every test
#            (plain, ASan+UBSan, TSan, and the Windows build's under Wine)
# make test-windows     the Windows build's tests under Wine
# make windows-package  the Windows zip and installer in build-windows/package/

JOBS      ?= $(shell nproc)
BUILD     ?= build
CMAKE_GEN := -G Ninja

.PHONY: all deps build windows test-windows windows-package run test test-plain test-asan test-tsan clean format fuzz-smoke

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Statically linked with the C and C++ runtimes: the exe needs only Windows' own DLLs.
windows: deps
	@cmake -S . -B build-windows $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-windows -j $(JOBS)

# Under Wine, each test in a private prefix, X server and sound server of its own.
test-windows: windows
	ctest --test-dir build-windows --output-on-failure -j $(JOBS)

windows-package: windows
	@cmake --build build-windows --target windows-package

run: build
	./$(BUILD)/app/brevitone

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DBREVITONE_SANITIZE=address >/dev/null
	@cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DBREVITONE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

test: fuzz-smoke test-plain test-asan test-tsan test-windows

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows

# A bounded minute of the reader's fuzzer on its seeds and the grown corpus
fuzz-smoke: deps
	@mkdir -p build-fuzz
	@./scripts/fuzz.sh 60 > build-fuzz/smoke.log 2>&1 || { tail -n 60 build-fuzz/smoke.log; exit 1; }
	@grep -E '^(stat::number_of_executed_units|Done )' build-fuzz/smoke.log || true
