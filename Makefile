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

.PHONY: run test boot image inspect bench all configure

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@$(SETUP)
	@$(CONFIGURE)

# Seconds a boot under the UEFI firmware may take: an image that returns to
# the firmware itself (make run starts it so) leaves it waiting for ever, and
# any image may hang.
UEFI_TIMEOUT = 120
LAUNCHER = $(BUILD)/tests/system/launcher/launcher.efi

# Builds the image around the probe kernel and boots it in QEMU (virt,
# cortex-a15), first as a boot loader starts it, then under the UEFI firmware;
# each time the probe prints its report and ends QEMU.
run: configure
	$(BUILD_TARGET) image
	@echo "== the boot-loader road"
	@tools/qemu-boot --image $(BUILD)/quarn.img
	@echo "== the UEFI road"
	@tools/qemu-boot --uefi --image $(BUILD)/quarn.img --timeout $(UEFI_TIMEOUT)

# Builds everything and runs every test.
test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# make boot IMAGE=<file> [MACHINE=virt|none] [CPU=<cpu>] [MEM=<size>] [APPEND="<text>"]
#           [DTB=<file>] [INITRD=<file>] [HYP=1 | UEFI=1]
# The values reach tools/qemu-boot as they were given, through the
# environment: make does not expand them, and no shell reads them as commands.
# UEFI=1 starts the image under the firmware, by the launcher of the system
# tests from a FAT volume that also holds DTB (named by "dtb=") and INITRD:
# when the image returns, the launcher prints the status it returned and ends
# QEMU with status 3 at once, and make fails.
boot: export QUARN_BOOT_IMAGE := $(value IMAGE)
boot: export QUARN_BOOT_MACHINE := $(value MACHINE)
boot: export QUARN_BOOT_CPU := $(value CPU)
boot: export QUARN_BOOT_MEM := $(value MEM)
boot: export QUARN_BOOT_APPEND := $(value APPEND)
boot: export QUARN_BOOT_DTB := $(value DTB)
boot: export QUARN_BOOT_INITRD := $(value INITRD)
boot: configure
	$(if $(value IMAGE),,$(error make boot needs IMAGE=<file>))
	$(if $(filter 1,$(UEFI)),$(BUILD_TARGET) uefi_launcher)
	@tools/qemu-boot --image "$$QUARN_BOOT_IMAGE" --machine "$$QUARN_BOOT_MACHINE" \
		--cpu "$$QUARN_BOOT_CPU" --mem "$$QUARN_BOOT_MEM" --append "$$QUARN_BOOT_APPEND" \
		--dtb "$$QUARN_BOOT_DTB" --initrd "$$QUARN_BOOT_INITRD" $(if $(filter 1,$(HYP)),--hyp) \
		$(if $(filter 1,$(UEFI)),--uefi --launcher $(LAUNCHER) --timeout $(UEFI_TIMEOUT))

# make image [KERNEL=<file>] [OUT=<file>] [KERNEL_ZERO_SIZE=<bytes>]
# With none of them: build/quarn.img around the default kernel. Otherwise the
# image goes to OUT, or to build/custom/quarn.img, never over the default one
# that the tests boot. The names reach the scripts as they were given, through
# the environment, so no shell reads them as commands. A kernel too large for
# the UEFI stub's reservation gets a warning from tools/build-image and a note
# from the inspector: that image can start only from a boot loader.
image: export QUARN_KERNEL := $(value KERNEL)
image: export QUARN_OUT := $(or $(value OUT),$(BUILD)/custom/quarn.img)
image: export QUARN_ZERO_SIZE := $(value KERNEL_ZERO_SIZE)
image: configure
ifeq ($(value KERNEL)$(value OUT)$(value KERNEL_ZERO_SIZE),)
	$(BUILD_TARGET) image inspect-image
	$(BUILD)/tools/inspect/inspect-image $(BUILD)/quarn.img
else
	$(BUILD_TARGET) image_kit default_kernel inspect-image
	tools/build-image --objects $(BUILD)/image/objects.txt --script $(BUILD)/image/image.ld \
		--kernel "$${QUARN_KERNEL:-$$(cat $(BUILD)/image/default-kernel.txt)}" --out "$$QUARN_OUT" \
		$${QUARN_ZERO_SIZE:+--zero-size "$$QUARN_ZERO_SIZE"}
	$(BUILD)/tools/inspect/inspect-image "$$QUARN_OUT"
endif

# make inspect [IMAGE=<file>]
inspect: export QUARN_IMAGE := $(or $(value IMAGE),$(BUILD)/quarn.img)
inspect: configure
	$(BUILD_TARGET) inspect-image
	$(BUILD)/tools/inspect/inspect-image "$$QUARN_IMAGE"

bench: configure
	$(BUILD_TARGET) bench
