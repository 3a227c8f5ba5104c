// Linked into a build compiled with -finstrument-functions (scripts/order_functions.sh):
// appends each function's address, as an offset from the executable's load address in
// hex, to the file named by NARVO_FUNCTION_ORDER_FILE the first time the function is
// entered. Any thread may enter; each address is written once.
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#define HOOK __attribute__((no_instrument_function))

enum { kSlots = 1 << 20 };  // far more than the program's functions: probes stay short
static _Atomic(uintptr_t) entered[kSlots];
static int out_fd = -1;
static uintptr_t load_address;

HOOK static int note_executable(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    load_address = info->dlpi_addr;  // the executable comes first
    return 1;
}

HOOK __attribute__((constructor(101))) static void open_order_file(void) {
    const char* path = getenv("NARVO_FUNCTION_ORDER_FILE");
    if (path == NULL) return;
    dl_iterate_phdr(note_executable, NULL);
    out_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

HOOK static void write_offset(uintptr_t offset) {
    char line[24];
    char* end = line + sizeof line;
    char* at = end;
    *--at = '\n';
    do {
        *--at = "0123456789abcdef"[offset & 15];
        offset >>= 4;
    } while (offset != 0);
    ssize_t ignored = write(out_fd, at, (size_t)(end - at));
    (void)ignored;
}

HOOK void __cyg_profile_func_enter(void* function, void* call_site) {
    (void)call_site;
    if (out_fd < 0) return;
    const uintptr_t address = (uintptr_t)function;
    for (size_t slot = (address >> 4) * 0x9E3779B97F4A7C15u >> 44;; slot = (slot + 1) & (kSlots - 1)) {
        uintptr_t held = atomic_load_explicit(&entered[slot], memory_order_relaxed);
        if (held == address) return;
        if (held == 0) {
            if (atomic_compare_exchange_strong(&entered[slot], &held, address)) {
                write_offset(address - load_address);
                return;
            }
            if (held == address) return;
        }
    }
}

HOOK void __cyg_profile_func_exit(void* function, void* call_site) {
    (void)function;
    (void)call_site;
}
