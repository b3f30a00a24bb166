// The machine on which the UEFI road's tests boot the stub: a fake firmware that offers
// everything the stub uses, the runner of the road from the globals' values at load, and what
// the tests read from the road's results.
#pragma once

#include "efi/cpu_state.h"
#include "efi/random_seed.h"
#include "efi/tpm_log.h"
#include "efi/uefi_entry.h"
#include "tests/unit/efi/cpu_registers_double.h"
#include "tests/unit/efi/reentry_double.h"
#include "tests/unit/efi/stub_test.h"
#include "tests/unit/efi/tcg_event_log.h"
#include "tests/unit/fake_firmware/fake_files.h"
#include "tests/unit/fake_firmware/fake_graphics.h"
#include "tests/unit/fake_firmware/fake_load_file2.h"
#include "tests/unit/fake_firmware/fake_pci.h"
#include "tests/unit/fake_firmware/fake_rng.h"
#include "tests/unit/fake_firmware/fake_tcg2.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr uint64_t RAM = fake::DEFAULT_RAM_START;
constexpr uint32_t SVC_MODE_CPSR = 0x600001D3;
constexpr uint32_t SCTLR_MMU_ON = 0x00C5187D;
constexpr uint32_t ID_MMFR0_LPAE = 0x10201105;
constexpr cpu_registers_double::registers SVC_WITH_MMU = {SVC_MODE_CPSR, SCTLR_MMU_ON, 0,
                                                          ID_MMFR0_LPAE};

// A device tree with a node that tells it apart from the others.
std::vector<uint64_t> tree_named(const char* model);
std::vector<uint8_t> bytes_of(const std::vector<uint64_t>& tree);

struct machine_options {
    std::u16string load_options;
    bool secure_boot = false;
    bool firmware_tree = true;
    std::optional<uint64_t> protection = {};        // EFI_PROPERTIES_TABLE's attribute, if any
    std::optional<uint32_t> runtime_supported = {}; // EFI_RT_PROPERTIES_TABLE's services, likewise
    std::vector<fake::region> memory = {};          // the memory map; empty for the usual one
};

// A machine as firmware presents it: RAM with runtime regions, a console with a framebuffer of
// three modes, a file system with a tree, a tree of its own, an initial RAM disk, an RNG, a TPM
// with a log and a bridge with a device behind it. Each part lives as long as the machine.
class machine {
  public:
    explicit machine(const machine_options& options);

    fake::firmware fw; // first, for its memory
    std::vector<uint64_t> file_tree = tree_named("from a file");
    std::vector<uint64_t> firmware_tree = tree_named("from the firmware");
    std::vector<uint8_t> initrd_bytes = patterned_bytes(10000, 3);
    EFI_PROPERTIES_TABLE properties = {};
    EFI_RT_PROPERTIES_TABLE rt_properties = {};
    tcg_event_log log;
    std::unique_ptr<fake::file_system> files;
    std::unique_ptr<fake::load_file2_provider> disk;
    std::unique_ptr<fake::rng> rng;
    std::unique_ptr<fake::tcg2> tpm;
    std::unique_ptr<fake::graphics_output> display;
    std::unique_ptr<fake::pci_device> bridge, device;
};

struct outcome {
    std::optional<reentry_arguments> reentry;
    EFI_STATUS status = EFI_SUCCESS;
};

// Runs the road from the globals' values at load; nokaslr as the command line cannot set it, and
// a log level that no option gives.
outcome run_road(machine& m, cpu_registers_double::registers registers = SVC_WITH_MMU,
                 uint8_t nokaslr = 1, std::optional<int32_t> level = {});

const void* tree_at(uint32_t address);
std::string chosen_string(const void* tree, const char* name); // "(none)" when missing
uint64_t chosen_u64(const void* tree, const char* name);       // 0 when missing
uint32_t chosen_u32(const void* tree, const char* name);

uint64_t page_rounded(uint64_t size);
std::vector<EFI_CONFIGURATION_TABLE> installed_tables(fake::firmware& fw);

// The tables that the road keeps for the kernel even when it fails.
inline const EFI_GUID KEPT_TABLES[] = {QUARN_CPU_STATE_TABLE_GUID, QUARN_TPM_LOG_TABLE_GUID,
                                       QUARN_RANDOM_SEED_TABLE_GUID, QUARN_MEMRESERVE_TABLE_GUID};

// The 2 MiB boundary under which the kernel runs when its block of 34 MiB starts at block: the
// block's own boundary when the reservation 0x3000 above it still fits, else the next one.
uint64_t kernel_base_of(uint64_t block);

inline const std::u16string FULL_OPTIONS =
    u"console=ttyAMA0 dtb=board.dtb efi=disable_early_pci_dma video=efifb:list";
