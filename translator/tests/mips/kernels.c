/* Kernels run both by the MIPS emulator and through the translator; run_all writes every result
   into out[] so the two runs can be compared word for word. Only cases where the console and the
   emulator agree are used: no division by zero, no NaN results, no out-of-range conversions. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

/* The compiler may itself emit calls to memset and memcpy, so both keep the standard signature and
   return the original pointer. */
void* memset(void* d, int c, unsigned n) {
    unsigned char* p = d;
    while (n--) *p++ = (unsigned char)c;
    return d;
}
void* memcpy(void* d, const void* s, unsigned n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    while (n--) *p++ = *q++;
    return d;
}

static const unsigned char message[] = "The translator must agree with the emulator on every word.";
static s32 numbers[] = {17, -4, 99, 0, 23, -100, 42, 7, 7, 65536, -65536, 3, 1000000, -1, 12, 5};
/* Refilled by every sort_checksum call, so one call cannot overlap another. */
static s32 scratch[16];
static float fa[16], fb[16], fc[16];
static double da[4] = {1.5, -2.25, 1e10, 3.0e-5};

u32 adler32(const unsigned char* p, u32 n) {
    u32 a = 1, b = 0;
    for (u32 i = 0; i < n; ++i) {
        /* Reducing at each step keeps both sums below 65521, so each fits in 16 bits when they are
           packed below. Empty input gives 1. */
        a = (a + p[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

u32 crc32(const unsigned char* p, u32 n) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; ++i) {
        crc ^= p[i];
        /* The negated low bit is either 0 or 0xFFFFFFFF, a mask that applies the polynomial only
           when a one is shifted out, without a branch. */
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1u));
    }
    return ~crc;
}

void insertion_sort(s32* v, int n) {
    for (int i = 1; i < n; ++i) {
        s32 x = v[i];
        int j = i - 1;
        /* The index test must come first, or v[-1] would be read when x is the smallest so far.
           The strict comparison keeps equal values in order. */
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

/* Both bounds are inclusive. It recurses into the smaller part and loops on the larger, which
   keeps the stack depth logarithmic even with poor pivots. */
static void quick_sort(s32* v, int lo, int hi) {
    while (lo < hi) {
        s32 pivot = v[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            /* Values equal to the pivot are swapped too. Moving both indices afterwards guarantees
               progress; otherwise two equal values would loop forever. */
            if (i <= j) {
                s32 t = v[i];
                v[i] = v[j];
                v[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quick_sort(v, lo, j);
            lo = i;
        } else {
            quick_sort(v, i, hi);
            hi = j;
        }
    }
}

u32 sort_checksum(int quick) {
    /* Sorting a copy leaves numbers intact for the later kernels and gives both algorithms the
       same input, so their checksums must be equal. */
    memcpy(scratch, numbers, sizeof numbers);
    if (quick) quick_sort(scratch, 0, 15);
    else insertion_sort(scratch, 16);
    u32 h = 0;
    for (int i = 0; i < 16; ++i) h = h * 31u + (u32)scratch[i];
    return h;
}

/* Row-major n by n product. c must not overlap a or b, because results are stored while the inputs
   are still being read. */
void matmul_int(const s32* a, const s32* b, s32* c, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            s32 sum = 0;
            for (int k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
            c[i * n + j] = sum;
        }
}

void matmul_float(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
            c[i * n + j] = sum;
        }
}

/* A dense switch of different computations: compiled at -O2 into a jump table. */
int classify(int x, int y) {
    switch (x) {
    case 0: return y + 11;
    case 1: return y * 23;
    case 2: return y ^ 0x5A5A;
    case 3: return y >> 3;
    case 4: return y - 700;
    case 5: return (y << 5) | 1;
    case 6: return y & 0xFF0;
    case 7: return -y;
    default: return 0;
    }
}

u64 mix64(u64 x, u64 y) {
    x ^= x >> 29;
    x *= 0x9E3779B97F4A7C15ull;
    /* Rotates y left by 7: the top seven bits re-enter at the bottom. */
    y = (y << 7) | (y >> 57);
    return x + y - (x >> 3);
}

s32 fib(s32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

typedef s32 (*binary_fn)(s32, s32);
s32 op_add(s32 a, s32 b) { return a + b; }
s32 op_mul(s32 a, s32 b) { return a * b; }
s32 op_div(s32 a, s32 b) { return a / b; }
s32 op_mod(s32 a, s32 b) { return a % b; }
/* The order matters: apply picks an entry with the low two bits of its first argument, so 2
   divides and 3 takes the remainder. */
static binary_fn ops[] = {op_add, op_mul, op_div, op_mod};
/* Not a tail call: a jump through a loaded function pointer would be taken for a jump table. */
s32 apply(int which, s32 a, s32 b) { return ops[which & 3](a, b) + 1; }

/* Returns the raw representation, so results are compared bit for bit rather than by value; 1.0f
   gives 0x3F800000. */
u32 float_bits(float f) {
    union { float f; u32 u; } v;
    v.f = f;
    return v.u;
}
u32 double_high(double d) {
    union { double d; u64 u; } v;
    v.d = d;
    return (u32)(v.u >> 32);
}
u32 double_low(double d) {
    union { double d; u64 u; } v;
    v.d = d;
    return (u32)v.u;
}

/* Hand-written routines (routines.S). */
u32 unaligned_load(const void* p);
void unaligned_store(void* p, u32 v);
u32 mult_hi(s32 a, s32 b);
u32 multu_hi(u32 a, u32 b);
u32 likely_count(u32 n);

void run_all(u32* out) {
    int k = 0;
    /* The length excludes the terminating zero byte. */
    out[k++] = adler32(message, sizeof message - 1);
    out[k++] = crc32(message, sizeof message - 1);
    out[k++] = sort_checksum(0);
    out[k++] = sort_checksum(1);
    {
        s32 a[16], b[16], c[16];
        for (int i = 0; i < 16; ++i) {
            /* Keeping a below 100 in magnitude and b at most 333333 bounds each four-term sum near
               132 million, well inside s32. */
            a[i] = numbers[i] % 100;
            b[i] = numbers[15 - i] / 3;
        }
        matmul_int(a, b, c, 4);
        for (int i = 0; i < 16; ++i) out[k++] = (u32)c[i];
    }
    for (int i = 0; i < 16; ++i) {
        fa[i] = (float)numbers[i] * 0.5f;
        fb[i] = 1.0f / (float)(i + 1);
    }
    matmul_float(fa, fb, fc, 4);
    for (int i = 0; i < 16; ++i) out[k++] = float_bits(fc[i]);
    /* Running from -1 to 8 covers the eight cases plus one value outside each end, which reach the
       default. */
    for (int i = -1; i < 9; ++i) out[k++] = (u32)classify(i, numbers[i + 1] + 1000);
    {
        u64 m = mix64(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
        out[k++] = (u32)(m >> 32);
        out[k++] = (u32)m;
        s64 neg = -(s64)m;
        /* The shift is done on the signed value, so the sign fills the upper bits; the next word
           shifts unsigned and extracts bits 32 to 51. */
        out[k++] = (u32)((u64)(neg >> 40));
        out[k++] = (u32)((u64)neg << 12 >> 44);
    }
    out[k++] = (u32)fib(15);
    /* Setting the low bit makes the divisor nonzero. For i = 2 this is 1007 / 43 = 23, and apply
       adds 1 to give 24. */
    for (int i = 0; i < 4; ++i) out[k++] = (u32)apply(i, numbers[i * 3 + 2] + 1000, numbers[i + 4] | 1);
    for (int i = 0; i < 4; ++i) {
        double d = da[i] * 3.0 + da[(i + 1) & 3] / 7.0;
        out[k++] = double_high(d);
        out[k++] = double_low(d);
        /* Capping at 1e6 keeps large values convertible: the third d is about 3e10, beyond s32.
           The first, about 4.18, truncates to 4. */
        out[k++] = (u32)(s32)(d > 1e6 ? 1e6 : d);  /* in-range conversion */
        out[k++] = float_bits((float)d);
        /* Packs three comparisons into bits 0 to 2; the middle one is set for anything but NaN. */
        out[k++] = (u32)(d < da[i]) | (u32)(d == d) << 1 | (u32)(d <= 0.0) << 2;
    }
    {
        float f = 2.0f;
        /* Five rounds give 2.5, 4.75, 21.0625, about 442 and about 195476, so f stays finite. */
        for (int i = 0; i < 5; ++i) f = f * f - 1.5f;
        out[k++] = float_bits(f);
        out[k++] = float_bits(-f);
        out[k++] = float_bits(f > 0 ? f : -f);
    }
    /* Offsets 1, 6, 11 and 16 cover all four alignments modulo 4. */
    for (int i = 0; i < 4; ++i) out[k++] = unaligned_load(message + i * 5 + 1);
    {
        unsigned char buf[12];
        memset(buf, 0xAB, sizeof buf);
        unaligned_store(buf + 3, 0x11223344u);
        unaligned_store(buf + 6, 0xA5B6C7D8u);
        /* Building each word from bytes, first byte highest, makes the result independent of the
           machine's byte order and exposes where the stores landed, including their overlap at
           byte 6. */
        for (int i = 0; i < 12; i += 4) out[k++] = (u32)buf[i] << 24 | (u32)buf[i + 1] << 16 | (u32)buf[i + 2] << 8 | buf[i + 3];
    }
    out[k++] = mult_hi(-123456789, 987654321);
    out[k++] = multu_hi(0xFFFFFFF0u, 0x12345678u);
    out[k++] = likely_count(5);
    out[k++] = likely_count(0);
    /* The last word holds its own index, 89, so out needs room for at least 90 words. Adding a
       result shifts this. */
    out[k] = (u32)k;
}

/* The benchmark's work: every kernel repeated. */
u32 bench_all(u32 iterations) {
    /* Every kernel's result is added to h with unsigned wraparound, so the work stays needed. Zero
       iterations return 0. */
    u32 h = 0;
    s32 a[64], b[64], c[64];
    for (int i = 0; i < 64; ++i) {
        a[i] = i * 7 - 100;
        b[i] = 13 - i;
    }
    for (u32 it = 0; it < iterations; ++it) {
        h += crc32(message, sizeof message - 1);
        h += adler32(message, sizeof message - 1);
        /* Even iterations use the insertion sort and odd ones the quick sort. */
        h += sort_checksum((int)(it & 1));
        matmul_int(a, b, c, 8);
        /* The mask keeps the index within the 64 products while moving to another element each
           iteration. */
        h += (u32)c[it & 63];
        for (int i = 0; i < 16; ++i) {
            /* The inputs depend on the iteration, so the float product changes each time. */
            fa[i] = (float)(i + (int)it);
            fb[i] = 0.25f * (float)i;
        }
        matmul_float(fa, fb, fc, 4);
        h += float_bits(fc[it & 15]);
        h += (u32)fib(12);
    }
    return h;
}
