// The console's message queues: send, jam and receive on the game's own queue records, blocking and
// waking guest threads through the scheduler; the external message queue through which host threads
// post into guest queues; and the table of console events.
#pragma once

#include <array>
#include <cstdint>

namespace quelvo {

// Fields of the game's message-queue record (guest offsets, 32-bit words).
namespace message_queue_record {
inline constexpr std::uint32_t kReceivers = 0x00;  // head word: threads waiting for a message
inline constexpr std::uint32_t kSenders = 0x04;    // head word: threads waiting for room
inline constexpr std::uint32_t kValid = 0x08;      // s32, messages held
inline constexpr std::uint32_t kFirst = 0x0C;      // s32, index of the oldest message
inline constexpr std::uint32_t kCount = 0x10;      // s32, capacity
inline constexpr std::uint32_t kBuffer = 0x14;     // u32, address of count u32 messages
inline constexpr std::uint32_t kSize = 0x18;
}  // namespace message_queue_record

// A message posted by a host thread for a guest message queue.
struct QueuedMessage {
    std::uint32_t queue;
    std::uint32_t message;
    bool jam;
    // When the queue is full at delivery, keep the entry for a later delivery instead of dropping it.
    bool requeue;
};

// Event indices of host-posted messages (their requeue flags).
enum class EventIndex : std::uint32_t { Timer = 0, Sp = 1, Si = 2, Ai = 3, Vi = 4, Pi = 5, Dp = 6 };

// The console's blocking flag; any other value does not block.
inline constexpr std::int32_t kMesgBlock = 1;

void create_message_queue(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t buffer, std::int32_t count);
// 0 sent, -1 full. On a host thread that is not a game thread the message is posted through the
// external queue and 0 is returned at once.
std::int32_t send_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags);
std::int32_t jam_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags);
// 0 received, -1 empty; a destination of 0 discards the message.
std::int32_t recv_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t destination, std::int32_t flags);

bool send_message_internal(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block);
bool recv_message_internal(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t destination, bool block);

// From any host thread; never blocks.
void enqueue_external_message(std::uint32_t queue, std::uint32_t message, bool jam, EventIndex event);
// On guest-thread code: delivers everything pending.
void dequeue_external_messages(std::uint8_t* rdram);
// On the idle thread: blocks for one entry and delivers it.
void wait_for_external_message(std::uint8_t* rdram);

// Console event numbers: 4 SP, 5 SI, 6 AI, 7 VI, 8 PI, 9 DP; others are ignored.
void set_event_message(std::uint8_t* rdram, std::uint32_t event, std::uint32_t queue, std::uint32_t message);
void set_message_requeue_flags(const std::array<bool, 8>& message_queue_control);

void send_sp_message();
void send_si_message();
void send_pi_message();

struct EventRegistration {
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
};
// The registrations of the SP, SI, AI, PI and DP events (the VI event lives in the VI state).
struct EventRegistrations {
    EventRegistration sp, si, ai, pi, dp;
};
// Read and written only while vi_state_mutex() is held.
EventRegistrations& event_registrations();

// Tests only: drops pending external messages and every registration.
void reset_events_for_tests();

}  // namespace quelvo
