/* The translator's MIPS kernels compiled for the host, the native peer of the translated code in
   the benchmark. Every global name of the kernels gets a prefix so nothing meets the C library,
   and the hand-written MIPS routines get C equivalents. */
#define memset zovi_native_memset
#define memcpy zovi_native_memcpy
#define adler32 zovi_native_adler32
#define crc32 zovi_native_crc32
#define insertion_sort zovi_native_insertion_sort
#define sort_checksum zovi_native_sort_checksum
#define matmul_int zovi_native_matmul_int
#define matmul_float zovi_native_matmul_float
#define classify zovi_native_classify
#define mix64 zovi_native_mix64
#define fib zovi_native_fib
#define op_add zovi_native_op_add
#define op_mul zovi_native_op_mul
#define op_div zovi_native_op_div
#define op_mod zovi_native_op_mod
#define apply zovi_native_apply
#define float_bits zovi_native_float_bits
#define double_high zovi_native_double_high
#define double_low zovi_native_double_low
#define unaligned_load zovi_native_unaligned_load
#define unaligned_store zovi_native_unaligned_store
#define mult_hi zovi_native_mult_hi
#define multu_hi zovi_native_multu_hi
#define likely_count zovi_native_likely_count
#define run_all zovi_native_run_all
#define bench_all zovi_native_bench_all

#include "translator/tests/mips/kernels.c"

/* The routines read and write words in the console's byte order. */
u32 unaligned_load(const void* p) {
    const unsigned char* b = p;
    return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}
void unaligned_store(void* p, u32 v) {
    unsigned char* b = p;
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}
u32 mult_hi(s32 a, s32 b) {
    const s64 product = (s64)a * b;
    return (u32)((u64)product >> 32) ^ (u32)product;
}
u32 multu_hi(u32 a, u32 b) { return (u32)(((u64)a * b) >> 32); }
u32 likely_count(u32 n) { return 3u * n; }
