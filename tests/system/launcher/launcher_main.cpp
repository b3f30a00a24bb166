// The launcher: a UEFI application of the system tests, never part of the
// image. Started from a FAT volume (as \EFI\BOOT\BOOTARM.EFI), it reads
// \launcher.cfg (config.h), sets up what other firmware or an earlier boot
// stage would offer and EDK2 does not, and starts the image from the same
// volume with the load options of the config. When the image returns, it
// prints "launcher: image returned 0x........" and ends QEMU with exit status
// 3, so that a failed start is seen and the firmware visibly got control back.
// Its own failures print a "launcher: " line and end QEMU with status 4; an
// enrollment of Secure Boot keys ends it with status 0.

#include "tests/system/launcher/config.h"
#include "tests/system/launcher/firmware_tables.h"
#include "tests/system/launcher/initrd_provider.h"
#include "tests/system/launcher/key_enrollment.h"
#include "tests/system/launcher/launcher_firmware.h"
#include "tests/system/launcher/output.h"
#include "tests/system/launcher/text.h"
#include "tests/system/launcher/volume.h"

using namespace launcher;

namespace {

constexpr uint32_t exit_image_returned = 3;
constexpr uint32_t exit_launcher_failed = 4;

[[noreturn]] void fail(EFI_SYSTEM_TABLE* st, const char* what, EFI_STATUS status) {
    print_status(st, what, status);
    exit_qemu(exit_launcher_failed);
}

// Installs what the config asks for before the image starts.
void prepare(const volume& v, const launch_config& c) {
    EFI_SYSTEM_TABLE* st = v.st;
    EFI_STATUS status;
    if (c.has_properties && (status = install_properties_table(st, c.properties)))
        fail(st, "cannot install the properties table:", status);
    if (c.has_rt_properties && (status = install_rt_properties_table(st, c.rt_properties)))
        fail(st, "cannot install the runtime properties table:", status);
    uint8_t* data;
    uint32_t size;
    if (c.seed) {
        if ((status = read_file(v, c.seed, EfiLoaderData, &data, &size)))
            fail(st, "cannot read the seed file:", status);
        if ((status = install_seed_table(st, data, size)))
            fail(st, "cannot install the seed table:", status);
        st->BootServices->FreePool(data);
    }
    if (c.initrd) {
        if ((status = read_file(v, c.initrd, EfiLoaderData, &data, &size)))
            fail(st, "cannot read the initrd file:", status);
        if ((status = install_initrd_provider(st, data, size, c.initrd_fails)))
            fail(st, "cannot install the initrd provider:", status);
    }
}

} // namespace

extern "C" EFI_STATUS launcher_entry(EFI_HANDLE self, EFI_SYSTEM_TABLE* st) {
    EFI_BOOT_SERVICES* bs = st->BootServices;
    volume v;
    EFI_STATUS status = open_volume(st, self, v);
    if (status) fail(st, "cannot open its volume:", status);

    uint8_t* text;
    uint32_t size;
    if ((status = read_file(v, "\\launcher.cfg", EfiLoaderData, &text, &size)))
        fail(st, "cannot read \\launcher.cfg:", status);
    launch_config c;
    if (const char* wrong = parse_config(reinterpret_cast<char*>(text), c)) {
        print(st, "launcher: cannot read the config line: ");
        print(st, wrong);
        print(st, "\n");
        exit_qemu(exit_launcher_failed);
    }

    if (c.enroll) {
        if ((status = enroll_keys(v, c.enroll))) exit_qemu(exit_launcher_failed);
        print(st, "launcher: Secure Boot keys enrolled\n");
        exit_qemu(0);
    }
    prepare(v, c);

    EFI_DEVICE_PATH_PROTOCOL* path;
    if ((status = file_device_path(v, c.image, &path)))
        fail(st, "cannot build the image's device path:", status);
    EFI_HANDLE image;
    status = reinterpret_cast<load_image_fn>(bs->LoadImage)(0, self, path, nullptr, 0, &image);
    if (status) fail(st, "LoadImage failed:", status);

    if (c.options) {
        EFI_LOADED_IMAGE_PROTOCOL* loaded;
        if ((status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                         reinterpret_cast<void**>(&loaded))))
            fail(st, "no loaded-image protocol on the image:", status);
        uint32_t units = utf16_units(c.options);
        CHAR16* options;
        if ((status =
                 bs->AllocatePool(EfiLoaderData, 2 * units, reinterpret_cast<void**>(&options))))
            fail(st, "cannot allocate the load options:", status);
        utf8_to_utf16(c.options, options);
        // As the firmware passes them: the text and its terminating zero unit.
        loaded->LoadOptions = options;
        loaded->LoadOptionsSize = 2 * units;
    }

    status = reinterpret_cast<start_image_fn>(bs->StartImage)(image, nullptr, nullptr);
    print_status(st, "image returned", status);
    exit_qemu(exit_image_returned);
}
