# Front door of the build. Every target first installs what this machine
# lacks (tools/setup-deps), then drives CMake in $(BUILD).

BUILD ?= build
JOBS ?= $(shell nproc)
OUT ?=
KERNEL ?=
KERNEL_ZERO_SIZE ?=

SETUP = tools/setup-deps
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
BUILD_TARGET = cmake --build $(BUILD) -j $(JOBS) --target

.PHONY: test image inspect bench all configure

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@$(SETUP)
	@$(CONFIGURE)

# Builds everything and runs every test.
test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# make image [KERNEL=<file>] [OUT=<file>] [KERNEL_ZERO_SIZE=<bytes>]
# Without KERNEL and OUT: build/quarn.img around the default kernel. Otherwise
# the image goes to OUT, or to build/custom/quarn.img, never over the default
# one that the tests boot.
CUSTOM_OUT = $(or $(OUT),$(BUILD)/custom/quarn.img)
image: configure
ifeq ($(KERNEL)$(OUT),)
	$(BUILD_TARGET) image inspect-image
	$(BUILD)/tools/inspect/inspect-image $(BUILD)/quarn.img
else
	$(BUILD_TARGET) image_kit default_kernel inspect-image
	tools/build-image --objects $(BUILD)/image/objects.txt --script $(BUILD)/image/image.ld \
		--kernel "$(or $(KERNEL),$(shell cat $(BUILD)/image/default-kernel.txt))" --out "$(CUSTOM_OUT)" \
		$(if $(KERNEL_ZERO_SIZE),--zero-size "$(KERNEL_ZERO_SIZE)")
	$(BUILD)/tools/inspect/inspect-image "$(CUSTOM_OUT)"
endif

# make inspect IMAGE=<file>
inspect: configure
	$(BUILD_TARGET) inspect-image
	$(BUILD)/tools/inspect/inspect-image $(or $(IMAGE),$(BUILD)/quarn.img)

bench: configure
	$(BUILD_TARGET) bench
