// Guest threads: every guest thread of the game is backed by a host thread of its own, and exactly
// one of them holds the CPU at a time. The others wait on their own semaphore until the running
// thread hands the CPU over. Which thread runs next is decided by priority-ordered thread queues
// whose links live in the game's own thread records.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "libzovi/src/base/guest_memory.h"

namespace quelvo {

// Fields of the game's thread record used here (guest offsets).
namespace thread_record {
inline constexpr std::uint32_t kNext = 0x00;      // u32, next thread in the holding queue
inline constexpr std::uint32_t kPriority = 0x04;  // s32, larger is more urgent
inline constexpr std::uint32_t kQueue = 0x08;     // u32, identity of the holding queue
inline constexpr std::uint32_t kState = 0x10;     // u16, 0 after creation, 1 once runnable
inline constexpr std::uint32_t kId = 0x14;        // s32
inline constexpr std::uint32_t kContext = 0x20;   // 8 bytes: the thread's context handle, 0 once ended
inline constexpr std::uint32_t kSp = 0x28;        // u32, stack top minus 16
inline constexpr std::uint32_t kSize = 0x2C;
}  // namespace thread_record

// The identity of the run queue; any other queue is named by the guest address of its head word.
inline constexpr std::uint32_t kRunQueue = 0xFFFFFFFFu;

// The host side of one guest thread. Its record holds an opaque handle to it, never its address.
struct QuelvoThreadContext;

// Unwinds a guest thread that wakes to find its record taken over by another thread.
class thread_terminated : public std::exception {};

bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue);
// Behind every thread of higher priority, in front of every thread of equal priority.
void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread);
std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue);
// The caller ensures the queue is not empty.
std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue);

// Writes the record and starts the host thread; returns once that thread has set itself up.
void create_thread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry,
                   std::uint32_t argument, std::uint32_t stack_top, std::int32_t priority);
void start_thread(std::uint8_t* rdram, std::uint32_t thread);
void schedule_thread(std::uint8_t* rdram, std::uint32_t thread);
void check_preemption(std::uint8_t* rdram);
void swap_to_thread(std::uint8_t* rdram, std::uint32_t thread);
void run_next_thread(std::uint8_t* rdram);
void yield_self(std::uint8_t* rdram);
void wait_for_resumed(std::uint8_t* rdram, QuelvoThreadContext* context);

std::uint32_t get_current_thread();
bool is_game_thread();
void set_main_thread();

std::string get_thread_name(const std::uint8_t* rdram, std::uint32_t thread);
void set_native_thread_name(const std::string& name);
// Service threads declare a level 0-4 when they start; any other level ends the process.
void set_native_thread_priority(int level);

void start_thread_cleaner();
void join_thread_cleaner();

// True once any guest thread has been created in this process.
bool any_guest_thread_created();

}  // namespace quelvo

// Where the game's idle thread would spin forever: delivers host messages and gives the CPU to any
// thread that outranks the idle thread. Never returns.
void guest_idle_loop(std::uint8_t* rdram, GuestContext* ctx);
