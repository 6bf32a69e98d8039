/*
 * Runs two hand-written functions in the form of translated guest code, to show the path from
 * registering a section to calling it by guest address. main reserves guest memory, registers and
 * loads the section, then calls the entry through the lookup; the result comes back both in a
 * register and in guest memory. The lookups depend on the section having been loaded first.
 */
#include <cstdio>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"

namespace {

// Two translated-style functions: the first calls the second through the lookup, as an indirect
// guest call does, and stores the result in guest memory.
void func_80000480(std::uint8_t* rdram, GuestContext* ctx) {
    // With r4 = 14 from the entry, this gives 42, the value main prints twice.
    ctx->r2 = ctx->r4 * 3;
    guest::write_u32(rdram, 0x80000300, static_cast<std::uint32_t>(ctx->r2));
}

void entry_80000400(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r4 = 14;
    get_function(0x80000480)(rdram, ctx);
}

// Each entry gives the function's offset in the section and its size: 0x80000400 + 0x80 is
// 0x80000480, the address looked up above.
FunctionEntry boot_functions[] = {{entry_80000400, 0x0, 0x80}, {func_80000480, 0x80, 0x80}};
CodeSection sections[] = {{0x1000, 0x80000400, 0x100, boot_functions, 2, nullptr, 0, 0}};

}  // namespace

int main() {
    GuestMemory memory;
    if (!memory.allocate()) {
        std::fprintf(stderr, "Failed to allocate memory!\n");
        return 1;
    }
    std::uint8_t* rdram = memory.rdram();
    std::printf("guest memory: 4 GiB reserved at %p, first 512 MiB usable\n", static_cast<void*>(rdram));

    // The order matters: the section is registered, then the tables are initialised, then it is
    // loaded at its address, and only then can get_function find its functions.
    register_code_sections(sections, 1, {});
    zovi::init_sections();
    zovi::load_overlays(0x1000, 0x80000400, 0x100);
    std::printf("code: %zu section(s) registered, boot section loaded at 0x%08X\n", zovi::get_code_sections().size(),
                zovi::get_section_addresses()[0]);

    GuestContext ctx;
    init_guest_context(&ctx);
    get_function(0x80000400)(rdram, &ctx);
    std::printf("called 0x80000400 through the lookup: v0 = %llu, word at 0x80000300 = %u\n",
                static_cast<unsigned long long>(ctx.r2), guest::read_u32(rdram, 0x80000300));
    std::printf("window address 0x00450010 translates to offset 0x%06X\n", translate_guest_address(rdram, 0x450010));
    return memory.release() ? 0 : 1;
}
