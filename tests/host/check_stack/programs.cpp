// Small programs for check-stack, linked for the image's target: each ends
// its code with ext_table, as the image does.
extern "C" {
// Keeps a buffer alive without the compiler seeing what is done with it.
#define USE(buffer) asm volatile("" : : "r"(buffer) : "memory")

volatile int depth = 3;

__attribute__((noinline)) int count_down(int n) { return n ? count_down(n - 1) + 1 : 0; }

__attribute__((noinline)) void big_frame() {
    char buffer[3000];
    USE(buffer);
}
__attribute__((noinline)) void small_frame() {
    char buffer[100];
    USE(buffer);
}

int recursive_root() { return count_down(depth); }
void deep_root() { big_frame(), small_frame(); }
void calls_deep_twice() { deep_root(); }

void (*volatile hook)();
void indirect_root() { hook(); }

__attribute__((section(".text.zz_end"))) char ext_table[4];
}
