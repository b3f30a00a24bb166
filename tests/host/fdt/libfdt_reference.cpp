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
    void* library = dlopen("libfdt.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) fail("cannot load libfdt.so.1", dlerror());
    fdt_api api;
    bind(library, "fdt_check_header", api.check_header);
    bind(library, "fdt_path_offset", api.path_offset);
    bind(library, "fdt_subnode_offset", api.subnode_offset);
    bind(library, "fdt_next_node", api.next_node);
    bind(library, "fdt_getprop", api.getprop);
    bind(library, "fdt_open_into", api.open_into);
    bind(library, "fdt_create_empty_tree", api.create_empty_tree);
    bind(library, "fdt_num_mem_rsv", api.num_mem_rsv);
    bind(library, "fdt_del_mem_rsv", api.del_mem_rsv);
    bind(library, "fdt_add_subnode", api.add_subnode);
    bind(library, "fdt_setprop", api.setprop);
    bind(library, "fdt_setprop_inplace", api.setprop_inplace);
    bind(library, "fdt_pack", api.pack);
    return api;
}

} // namespace

const fdt_api& reference_fdt() {
    static const fdt_api api = load();
    return api;
}
