# The two set-up commands of the README, and the targets around them.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_BRIEF_SECONDS ?= 5

.PHONY: all build deps test test-asan test-fuzz demo install bench fuzz clean

all: build

deps:
	@scripts/install-deps

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-fuzz
	$(MAKE) --no-print-directory test-asan

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The door at the local keyboard on a generated sample host (build/demo/sample).
demo: build
	demo/run-demo local $(BUILD)

# A whole remote call on linked pseudo-terminals: a scripted caller receives a Zmodem batch with rz.
# CALLER=you instead lets you be the caller in a second terminal; CALLER=telnet puts the door on a
# local TCP port (TELNET_PORT, default 2323) for a real telnet client.
.PHONY: demo-remote
demo-remote: build
	demo/run-demo $(if $(filter you,$(CALLER)),caller,$(if $(filter telnet,$(CALLER)),telnet,remote)) $(BUILD)

# The performance budget: every figure beside its target, in one table.
bench: build
	bench/run-all $(BUILD)

# Each fuzzer for FUZZ_SECONDS; test-fuzz replays the kept findings and fuzzes each one briefly.
fuzz: deps
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz:
	fuzz/run $(FUZZ_BUILD) $(FUZZ_BRIEF_SECONDS)

# corvane, corvane-setup and the man page, and the driver adapters in PREFIX/libexec/corvane.
install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)
	@echo "Next: corvane-setup DOOR_DIR makes the directory the host starts the door in (see corvane(1))."

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
