/*
 * Fills an fdt_api with pointers into the shared libfdt: load() opens the library once, and bind()
 * looks up each routine by name, ending the program with status 2 when one is missing.
 */
#include "tests/host/fdt/libfdt_reference.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "libfdt reference: %s: %s\n", what, detail ? detail : "");
    std::exit(2);
}

template <class F> void bind(void* library, const char* name, F& slot) {
    // The program must not export a routine of that name: libfdt's calls to
    // its own routines would then bind to ours.
    if (dlsym(RTLD_DEFAULT, name)) fail("the test program exports", name);
    void* symbol = dlsym(library, name);
    if (!symbol) fail("missing symbol", name);
    slot = reinterpret_cast<F>(symbol);
}

fdt_api load() {
    // RTLD_LOCAL keeps the library's names out of the global scope; otherwise the RTLD_DEFAULT
    // lookup in bind() would find them there and fail.
    void* library = dlopen("libfdt.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) fail("cannot load libfdt.so.1", dlerror());
    fdt_api api;
#define BIND(name) bind(library, "fdt_" #name, api.name)
    BIND(check_header), BIND(path_offset), BIND(subnode_offset), BIND(next_node), BIND(getprop);
    BIND(open_into), BIND(create_empty_tree), BIND(num_mem_rsv), BIND(del_mem_rsv);
    BIND(add_subnode), BIND(setprop), BIND(setprop_inplace), BIND(pack);
#undef BIND
    return api;
}

} // namespace

const fdt_api& reference_fdt() {
    static const fdt_api api = load();
    return api;
}
