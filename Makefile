# The two commands of the README. Everything else is CMake's.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# One test more than cores: the X tests spend much of their time waiting on
# the server, a window or a sleep, and would leave a core idle.
TEST_JOBS  ?= $(shell echo $$(($(JOBS) + 1)))
ARGS       ?=

.PHONY: run test deps build build-asan test-main test-asan tsan fuzz clean

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVREL_SANITIZE=ON -DVREL_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ONNX Runtime goes beside the program; without it the program still runs,
# with no learned models.
run: build
	@./scripts/install-runtime.sh $(BUILD) || echo "make: starting without ONNX Runtime; no learned model can run"
	./$(BUILD)/vantrel $(ARGS)

# The tests' shared X server: xvfb-run's own screen, and no reset when its
# last client leaves. A reset drops the clients that connect meanwhile: a
# test starting just as another ends could lose its display (reported as a
# skip) or its connection (SIGPIPE).
XVFB_ARGS  = -screen 0 1280x1024x24 -noreset

# The software renderer compiles its shaders in every program a test starts;
# its cache is kept in the build tree, shared by both passes, and the user's
# own cache folder is left alone.
SHADER_CACHE = MESA_SHADER_CACHE_DIR=$(abspath $(BUILD))/mesa-shader-cache

# Tests that need a display get one from xvfb-run. Their many full-size
# pictures fault in page by page; glibc's huge pages for its large blocks
# take a sixth off the tests' processor time (the sanitizer's allocator is
# its own, so that pass goes without). The test data is fetched
# while the build runs: one waits on the network, the other on the cores.
test-main: deps $(BUILD)/build.ninja
	mkdir -p $(BUILD)/testdata
	./scripts/fetch-testdata.sh $(BUILD)/testdata >$(BUILD)/fetch-testdata.log 2>&1 & fetch=$$!; \
	  cmake --build $(BUILD) -j $(JOBS); built=$$?; \
	  wait $$fetch; fetched=$$?; cat $(BUILD)/fetch-testdata.log; \
	  [ $$built -eq 0 ] && [ $$fetched -eq 0 ]
	cd $(BUILD) && $(SHADER_CACHE) GLIBC_TUNABLES=glibc.malloc.hugetlb=1 xvfb-run -a -s "$(XVFB_ARGS)" \
		ctest --output-on-failure -j $(TEST_JOBS)

# Both trees read one copy of the test data: the packages are fetched once.
test-asan: build-asan
	mkdir -p $(BUILD)/testdata
	[ -e $(ASAN_BUILD)/testdata ] || ln -s $(abspath $(BUILD))/testdata $(ASAN_BUILD)/testdata
	[ -e $(ASAN_BUILD)/ort ] || ln -s $(abspath $(BUILD))/ort $(ASAN_BUILD)/ort
	./scripts/fetch-testdata.sh $(ASAN_BUILD)/testdata
	cd $(ASAN_BUILD) && $(SHADER_CACHE) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		xvfb-run -a -s "$(XVFB_ARGS)" ctest --output-on-failure -j $(TEST_JOBS)

test: test-main test-asan

# Thread checks for the concurrency modules; not part of CI.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVREL_TSAN=ON -DVREL_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target test_orvane test_app test_plugin test_pipe
	cd build-tsan && ctest --output-on-failure -R 'Parallel|ThreadPool|^Jobs\.|^Task\.|PluginTest.Reloads|Stamps.ManyThreads|StRegionLearned|^Log\.LevelAndTarget'

# libFuzzer run of every fuzz target (clang), FUZZ_TIME seconds each; not part of CI.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 60
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
		-DCMAKE_CXX_COMPILER=clang++-14 -DVREL_FUZZ=ON -DVREL_SANITIZE=ON -DVREL_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	ASAN_OPTIONS=allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		./scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_TIME)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-tsan $(FUZZ_BUILD)
