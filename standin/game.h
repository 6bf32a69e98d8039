// The stand-in game: translated-style host functions and their code-section table, in place of the
// translated game code that is not available here. They follow the runtime's contract exactly:
// the register record, the section and function tables with the console-OS routines as size-0
// entries at their fixed addresses, the boot protocol, and every console-OS record in the cached
// segment below 8 MiB.
#pragma once

#include <cstdint>
#include <span>

#include "libzovi/src/base/code_registry.h"

namespace standin {

// Sections of the image, as the translated tables count them.
inline constexpr std::size_t kTotalSections = 27;

// Guest addresses of the stand-in's functions.
inline constexpr std::uint32_t kBootFunction = 0x0028D380;
inline constexpr std::uint32_t kIdleThreadEntry = 0x00201000;
inline constexpr std::uint32_t kMainThreadEntry = 0x00202000;
inline constexpr std::uint32_t kGfxThreadEntry = 0x00203000;
inline constexpr std::uint32_t kAudioThreadEntry = 0x00204000;
inline constexpr std::uint32_t kJumpTableFunction = 0x00205000;
inline constexpr std::uint32_t kIndirectTarget = 0x80000480;  // in the boot section
inline constexpr std::uint32_t kWindowFunction = 0x00400000;  // in the first overlay (mapped window)
inline constexpr std::uint32_t kUnregistered = 0x80000490;

// The game's records (cached-segment addresses).
inline constexpr std::uint32_t kMainQueue = 0x8011AD28;
inline constexpr std::uint32_t kVideoMode = 0x80117000;
inline constexpr std::uint32_t kControllerData = 0x80116000;    // 4 records of 6 bytes
inline constexpr std::uint32_t kControllerStatus = 0x80116100;  // 4 records of 4 bytes
inline constexpr std::uint32_t kControllerPattern = 0x80116200;
inline constexpr std::uint32_t kGfxTask = 0x80115000;
inline constexpr std::uint32_t kAudioTask = 0x80115100;
inline constexpr std::uint32_t kDisplayLists = 0x80310000;  // two of 0x1000 bytes
inline constexpr std::uint32_t kVertices = 0x80312000;
inline constexpr std::uint32_t kTexture = 0x80320000;       // 32x32 RGBA16 (standin/scene.h)
inline constexpr std::uint32_t kAudioUcode = 0x80321000;
inline constexpr std::uint32_t kAudioUcodeData = 0x80322000;  // the microcode's data image
inline constexpr std::uint32_t kAudioCommands = 0x80323000;
inline constexpr std::uint32_t kAudioSource = 0x80330000;
inline constexpr std::uint32_t kAudioOutput = 0x80334000;  // two buffers
inline constexpr std::uint32_t kAudioBufferBytes = 0x200;
inline constexpr std::uint32_t kDmaBuffer = 0x80340000;     // one slot of 0x1000 per ROM data block
inline constexpr std::uint32_t kDmaCount = 0x8011C000;      // blocks fetched so far
inline constexpr std::uint32_t kChecks = 0x8011C004;        // the once-each checks that passed
inline constexpr std::uint32_t kFramebuffers[2] = {0x80380000, 0x803A5800};

// The game's save record: written into the cartridge save memory from offset 0 by the save
// routine at retraces 6 (record 1) and 12 (record 2); the save file then holds the last one.
inline constexpr std::uint32_t kSaveRecord = 0x8011C100;
inline constexpr std::uint32_t kSaveCount = 0x8011C0F0;  // records saved so far
inline constexpr std::uint32_t kSaveRecordBytes = 16;
inline constexpr std::uint32_t save_record_word(std::uint32_t record, std::uint32_t word) {
    constexpr std::uint32_t kBase[4] = {0x56534156u, 0x0, 0x5A5A0000u, 0xC0DE0000u};  // "VSAV"
    return word == 0 ? kBase[0] : kBase[word] + record;
}

// Bits of the checks word.
inline constexpr std::uint32_t kCheckIndirectCall = 1u << 0;
inline constexpr std::uint32_t kCheckJumpTable = 1u << 1;
inline constexpr std::uint32_t kCheckPageTable = 1u << 2;
inline constexpr std::uint32_t kCheckWindow = 1u << 3;
inline constexpr std::uint32_t kAllChecks = 0xF;

// Words m[0]..m[19] of the video mode the game sets.
inline constexpr std::uint32_t kGameVideoMode[20] = {0x02000000, 0x3216, 0x140,  0x3E52239, 0x20D, 0xC15, 0xC150C15,
                                                     0x6C02EC,   0x200,  0x0,    0x280,     0x400, 0x2501FF, 0xE0204,
                                                     0x2,        0x280,  0x400,  0x2501FF,  0xE0204, 0x2};

// The display list of frame k and the offsets of its colour commands.
inline constexpr std::uint32_t display_list_address(std::uint32_t frame) { return kDisplayLists + (frame % 2) * 0x1000; }
inline constexpr std::uint32_t kFillColourCommand = 0x10;  // G_SETFILLCOLOR: buttons << 16 | stick x << 8 | stick y of controller 0
inline constexpr std::uint32_t kPrimColourCommand = 0x28;  // G_SETPRIMCOLOR: the same of controller 2
inline constexpr std::uint32_t kEnvColourCommand = 0x30;   // G_SETENVCOLOR: buttons of controllers 1 and 3
inline constexpr std::uint32_t kDisplayListBytes = 0x130;

// The PCM sample the game's audio microcode writes at sample index i of every buffer.
inline constexpr std::int16_t pcm_sample(std::uint32_t i) { return static_cast<std::int16_t>((i * 0x0513u) ^ 0x2A5Au); }
// Byte i of the audio microcode's data image.
inline constexpr std::uint8_t ucode_data_byte(std::uint32_t i) { return static_cast<std::uint8_t>(i * 7u + 3u); }
// The marker in the records of controllers that never answer.
inline constexpr std::uint16_t kUntouchedButtons = 0xEEEE;

// One fault for the main thread to commit at its fourth retrace (each ends the process).
enum class Fault { None, UnregisteredCall, JumpTableOutOfRange, Break, StatusChange, NoIdleThread };
void set_fault(Fault fault);

// The section table (sorted in place when the runtime initialises its sections) and the list of
// always-loaded section numbers.
std::span<CodeSection> code_sections();
std::span<const std::uint32_t> section_numbers();

}  // namespace standin

// The game's save routine: copies a2 bytes from guest address a0 into the save memory at offset a1
// and asks for a write.
void func_00206000(std::uint8_t* rdram, GuestContext* ctx);

// The game's boot function, called by the game's entry on the Game Start Thread.
void func_0028D380(std::uint8_t* rdram, GuestContext* ctx);
