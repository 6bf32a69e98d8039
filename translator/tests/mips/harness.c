/* Emulator side: run the kernels and write the results to standard output. */
typedef unsigned int u32;

void run_all(u32* out);
u32 bench_all(u32 iterations);

static long sys_write(int fd, const void* buffer, unsigned size) {
    register long v0 __asm__("v0") = 4004;
    register long a0 __asm__("a0") = fd;
    register long a1 __asm__("a1") = (long)buffer;
    register long a2 __asm__("a2") = size;
    /* v0 carries the call number in and the result out, hence the read-write operand; the memory
       clobber makes pending stores to the buffer land before the call. */
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0), "r"(a1), "r"(a2)
                     : "a3", "v1", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "hi", "lo", "memory");
    return v0;
}

static u32 results[256];

int harness_main(void) {
#ifdef BENCH_ITERATIONS
    results[0] = bench_all(BENCH_ITERATIONS);
    sys_write(1, results, 4);
#else
    run_all(results);
    /* run_all fills 90 words, so the rest of this static array goes out as zeros. */
    sys_write(1, results, sizeof results);
#endif
    return 0;
}
