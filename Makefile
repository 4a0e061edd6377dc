# The two set-up commands of the README, and the targets around them.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_BRIEF_SECONDS ?= 5
DEB_BUILD ?= build-deb

.PHONY: all build deps deps-build test test-asan test-fuzz demo deb install bench fuzz clean

all: build

deps:
	@scripts/install-deps

deps-build:
	@scripts/install-deps build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	$(MAKE) test-fuzz
	$(MAKE) --no-print-directory test-asan

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The door at the local keyboard on a generated sample host (build/demo/sample). Builds only what
# it runs: the door, the driver adapters with corvane-setup, and the sample host's generator.
demo: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target corvane corvane_drivers corvane_demo_host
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

# The Debian package corvane_VERSION_ARCH.deb in this directory, from a build without tests.
deb: deps-build
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS) --target corvane corvane_drivers corvane_demo_host corvane_guest
	packaging/build-deb $(DEB_BUILD) $(DEB_BUILD)/package .

# corvane, corvane-setup and the man page, and the driver adapters in PREFIX/libexec/corvane.
install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)
	@echo "Next: corvane-setup DOOR_DIR makes the directory the host starts the door in (see corvane(1))."

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
