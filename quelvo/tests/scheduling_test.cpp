// Scenarios with real guest threads: each runs in a child process (guest threads stay blocked until
// their process ends) and prints its log, which the parent compares.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "libzovi/src/runtime/runtime_state.h"
#include "platform/testing/child_process.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/events.h"
#include "quelvo/src/threads.h"
#include "quelvo/tests/guest_harness.h"

namespace {

using namespace quelvo;
using quelvo::testing::GuestBody;
using quelvo::testing::Scenario;
using quelvo::testing::hex;
using platform::testing::run_in_child;

// Guest functions are plain function pointers without a user argument, so they reach the scenario
// through this global. It is set in each child and never deleted, because blocked guest threads
// may still refer to it.
Scenario* S = nullptr;

// The spacing keeps neighbours apart: a thread record takes 0x2C bytes of its 0x40, and a queue
// record 0x18 of its 0x20.
constexpr std::uint32_t thread_at(int i) { return 0x80100000u + 0x40u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t queue_at(int i) { return 0x80200000u + 0x20u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t buffer_at(int i) { return 0x80300000u + 0x40u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t stack_at(int i) { return 0x80500000u + 0x10000u * static_cast<std::uint32_t>(i); }
// All threads receive into this one slot. That works because a receiver reads it before it next
// gives up the CPU.
constexpr std::uint32_t kMessageSlot = 0x80380000u;

// This only creates the thread; it does not run until start_thread is called. The index picks the
// record and stack addresses, while id is the number the guest sees, so the two may differ.
void create(int index, std::int32_t id, std::uint32_t entry, std::int32_t priority) {
    create_thread(S->rdram, thread_at(index), id, entry, 0, stack_at(index), priority);
}

std::uint32_t received() { return guest::read_u32_at(S->rdram, kMessageSlot - 0x80000000u); }

// The slot is read only after a successful receive, since a failed one leaves an older message
// there. Values print in hex without a prefix, so 0x11 appears as 11.
std::string describe(const std::string& who, std::int32_t result) {
    return who + (result == 0 ? " got " + hex(received()) : " empty");
}

// Starts the scenario the way the game's boot code does: on the calling thread, which plays the
// Game Start Thread, create the idle thread and start it.
void boot(TranslatedFunction* idle, std::uint32_t idle_address) {
    // The entry function is registered before the thread that names its address is created.
    // Starting the idle thread does not hold up the caller, which goes on to wait for the scenario
    // to finish.
    zovi::register_guest_function(idle_address, idle);
    set_main_thread();
    start_thread_cleaner();
    create_thread(S->rdram, thread_at(0), 1, idle_address, 0, stack_at(0), 0);
    start_thread(S->rdram, thread_at(0));
}

// The body is a plain function pointer, so the lambdas passed in cannot capture and must use S.
// finish waits for the done signal and prints the log, which comes back as the child's output. A
// timeout or two guest threads running at once adds a line of its own and so fails the comparison.
std::string run_scenario(void (*body)()) {
    auto r = run_in_child([body] {
        S = new Scenario();
        body();
        S->finish();
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A sanitizer report in the child does not change how the child ends, so look for it.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    return r.out;
}

// ---- priorities and insertion order -------------------------------------------------------------

void note_and_end(const char* what) {
    // The token is given back when this function returns, before the thread's entry function ends
    // and the CPU passes to the next thread.
    GuestBody body(*S);
    S->note(what);
}

void thread_a(std::uint8_t*, GuestContext*) {
    GuestBody body(*S);
    // The host thread's name carries the guest id as a signed number, so id -2 gives "Game Thread
    // -2".
    S->note("A runs as " + quelvo::testing::current_thread_name());
}
void thread_x(std::uint8_t*, GuestContext*) { note_and_end("X"); }
void thread_e1(std::uint8_t*, GuestContext*) { note_and_end("E1"); }
void thread_e2(std::uint8_t*, GuestContext*) { note_and_end("E2"); }
void thread_e3(std::uint8_t*, GuestContext*) { note_and_end("E3"); }
void thread_n(std::uint8_t*, GuestContext*) { note_and_end("N (priority -1) runs"); }

void thread_s(std::uint8_t* rdram, GuestContext*) {
    GuestBody body(*S);
    S->note("S start");
    S->os([&] { create(2, -2, 0x80010020, 20); });
    // A has priority 20 against 10 for S, so it runs to its end before this call returns. The call
    // sits inside os because A takes the token, which S must not hold at that moment.
    S->os([&] { start_thread(rdram, thread_at(2)); });
    S->note("S after starting A");
    S->os([&] {
        create(3, 31, 0x80010040, 5);
        create(4, 32, 0x80010050, 5);
        create(5, 33, 0x80010060, 5);
        create(6, 34, 0x80010070, -1);
        create(7, 35, 0x80010030, 10);
    });
    // None of these outranks S, so each call only adds to the run queue and returns. The three
    // threads of priority 5 go in as E1, E2, E3 and later run in reverse.
    for (int i : {3, 4, 5, 6}) S->os([&] { start_thread(rdram, thread_at(i)); });
    S->note("S after starting lower threads");
    S->os([&] { start_thread(rdram, thread_at(7)); });
    S->note("S after starting an equal thread");
}

void idle_priorities(std::uint8_t* rdram, GuestContext* ctx) {
    {
        // The inner scope ends before the idle loop starts. If the token were still held there,
        // any guest thread that the loop let run would be reported as an overlap.
        GuestBody body(*S);
        S->os([&] { create(1, 10, 0x80010010, 10); });
        // S, X and the three E threads all outrank the idle thread's 0, so this returns only after
        // they have ended.
        S->os([&] { start_thread(rdram, thread_at(1)); });
        S->note("idle resumes");
    }
    // N is still waiting on the run queue at this point. Its absence from the log shows that it
    // did not get ahead of the idle thread.
    S->done.signal();
    guest_idle_loop(rdram, ctx);
}

TEST(Scheduling, PriorityPreemptionAndInsertionOrder) {
    const std::string log = run_scenario([] {
        zovi::register_guest_function(0x80010010, thread_s);
        zovi::register_guest_function(0x80010020, thread_a);
        zovi::register_guest_function(0x80010030, thread_x);
        zovi::register_guest_function(0x80010040, thread_e1);
        zovi::register_guest_function(0x80010050, thread_e2);
        zovi::register_guest_function(0x80010060, thread_e3);
        zovi::register_guest_function(0x80010070, thread_n);
        boot(idle_priorities, 0x80010000);
    });
    // A higher-priority thread preempts inside start_thread; lower and equal ones wait; among
    // equals the one inserted last runs first; priority -1 ranks below the idle thread's 0.
    EXPECT_EQ(log,
              "S start\n"
              "A runs as Game Thread -2\n"
              "S after starting A\n"
              "S after starting lower threads\n"
              "S after starting an equal thread\n"
              "X\n"
              "E3\n"
              "E2\n"
              "E1\n"
              "idle resumes\n");
}

// ---- blocking and waking on message queues ------------------------------------------------------

void receiver_r(std::uint8_t* rdram, GuestContext*) {
    GuestBody body(*S);
    // R starts first and finds queue 1 empty, so it blocks here and lets the idle thread start
    // Snd.
    S->note(describe("R recv Q1", S->os([&] { return recv_message(rdram, queue_at(1), kMessageSlot, kMesgBlock); })));
    // Queue 2 holds one message, so 0x21 fills it and the blocking send of 0x22 has to wait until
    // Snd receives.
    S->os([&] { return send_message(rdram, queue_at(2), 0x21, 0); });
    S->note("R blocks sending 22");
    S->os([&] { return send_message(rdram, queue_at(2), 0x22, kMesgBlock); });
    S->note("R sent 22");
    // Nothing more is sent to queue 1, so this parks R for the rest of the scenario.
    S->os([&] { return recv_message(rdram, queue_at(1), kMessageSlot, kMesgBlock); });
}

void receiver_equal(const char* who) {
    GuestBody body(*S);
    S->note(describe(who, S->os([&] { return recv_message(S->rdram, queue_at(3), kMessageSlot, kMesgBlock); })));
}
void receiver_r1(std::uint8_t*, GuestContext*) { receiver_equal("R1"); }
void receiver_r2(std::uint8_t*, GuestContext*) { receiver_equal("R2"); }

void blocked_sender_w(std::uint8_t* rdram, GuestContext*) {
    GuestBody body(*S);
    // Queue 4 already holds 0x41, so W blocks until a slot is freed. At priority 9 it then runs
    // ahead of Snd, which has 5.
    S->os([&] { return send_message(rdram, queue_at(4), 0x42, kMesgBlock); });
    S->note("W sent 42");
}

void sender_snd(std::uint8_t* rdram, GuestContext*) {
    GuestBody body(*S);
    S->note("Snd sends 11");
    // The send wakes R, whose priority of 10 beats 5. R logs its message, fills queue 2 and blocks
    // before this call returns, which is why "Snd after send" comes fourth in the log.
    S->os([&] { return send_message(rdram, queue_at(1), 0x11, kMesgBlock); });
    S->note("Snd after send");
    // Taking 0x21 frees the slot, so R stores 0x22, logs it and blocks again before this call
    // returns. R receives nothing in between, so the shared slot still holds 0x21 when Snd
    // describes it.
    S->note(describe("Snd recv Q2", S->os([&] { return recv_message(rdram, queue_at(2), kMessageSlot, kMesgBlock); })));
    // R's blocked send has completed by now, so even a receive that does not wait finds 0x22.
    S->note(describe("Snd recv Q2", S->os([&] { return recv_message(rdram, queue_at(2), kMessageSlot, 0); })));

    // Two receivers of equal priority: the one that blocked last is woken first.
    S->os([&] {
        create(4, 41, 0x80010030, 8);
        create(5, 42, 0x80010040, 8);
        start_thread(rdram, thread_at(4));
        start_thread(rdram, thread_at(5));
    });
    S->note("Snd sends 31");
    S->os([&] { return send_message(rdram, queue_at(3), 0x31, 0); });
    S->note("Snd sends 32");
    S->os([&] { return send_message(rdram, queue_at(3), 0x32, 0); });

    // A receive that discards its message still frees a slot for a blocked sender.
    S->os([&] { return send_message(rdram, queue_at(4), 0x41, 0); });
    S->os([&] {
        create(6, 43, 0x80010050, 9);
        start_thread(rdram, thread_at(6));
    });
    S->note("Snd discards one");
    // A destination of 0 throws 0x41 away. W's waiting send then goes through and W logs it before
    // this call returns, so the next receive gets 0x42.
    S->os([&] { return recv_message(rdram, queue_at(4), 0, 0); });
    S->note(describe("Snd recv Q4", S->os([&] { return recv_message(rdram, queue_at(4), kMessageSlot, 0); })));
    S->done.signal();
    // No thread sends to queue 5, so Snd stays blocked here and the idle thread can go on.
    S->os([&] { return recv_message(rdram, queue_at(5), kMessageSlot, kMesgBlock); });
}

void idle_messages(std::uint8_t* rdram, GuestContext* ctx) {
    {
        GuestBody body(*S);
        S->os([&] {
            // Every queue has capacity 1, so a single message is enough to make the next blocking
            // send wait. They are all created before any thread that uses them starts.
            for (int q = 1; q <= 5; ++q) create_message_queue(rdram, queue_at(q), buffer_at(q), 1);
            create(2, 2, 0x80010010, 10);
            create(3, 3, 0x80010020, 5);
            // R is started before Snd, so it is already waiting on queue 1 when Snd sends its
            // first message.
            start_thread(rdram, thread_at(2));
        });
        S->os([&] { start_thread(rdram, thread_at(3)); });
    }
    guest_idle_loop(rdram, ctx);
}

TEST(Scheduling, BlockingSendAndReceiveWakeByPriority) {
    const std::string log = run_scenario([] {
        zovi::register_guest_function(0x80010010, receiver_r);
        zovi::register_guest_function(0x80010020, sender_snd);
        zovi::register_guest_function(0x80010030, receiver_r1);
        zovi::register_guest_function(0x80010040, receiver_r2);
        zovi::register_guest_function(0x80010050, blocked_sender_w);
        boot(idle_messages, 0x80010000);
    });
    EXPECT_EQ(log,
              "Snd sends 11\n"
              "R recv Q1 got 11\n"
              "R blocks sending 22\n"
              "Snd after send\n"
              "R sent 22\n"
              "Snd recv Q2 got 21\n"
              "Snd recv Q2 got 22\n"
              "Snd sends 31\n"
              "R2 got 31\n"
              "Snd sends 32\n"
              "R1 got 32\n"
              "Snd discards one\n"
              "W sent 42\n"
              "Snd recv Q4 got 42\n");
}

// ---- host messages through the idle loop --------------------------------------------------------

constexpr int kFull = 6;   // capacity-1 queue that R keeps full
constexpr int kWake = 7;   // R waits here for the host's go-ahead

void host_fed_receiver(std::uint8_t* rdram, GuestContext*) {
    GuestBody body(*S);
    S->note(describe("R recv", S->os([&] { return recv_message(rdram, queue_at(1), kMessageSlot, kMesgBlock); })));
    // This fills the queue before the host is told to go on, so the host's entries for it are sure
    // to find it full.
    S->os([&] { return send_message(rdram, queue_at(kFull), 0x50, 0); });
    S->step.signal();
    // The host's message may arrive before or after R blocks here. Either way R goes on only once
    // 0x60 is delivered, and 0x60 is posted after the entries for the full queue.
    S->os([&] { return recv_message(rdram, queue_at(kWake), kMessageSlot, kMesgBlock); });
    S->note("R woken by host");
    // The first receive takes R's own 0x50 and frees the slot, the second gets the kept 0x51, and
    // the third comes back empty because 0x52 was dropped.
    S->note(describe("R recv full", S->os([&] { return recv_message(rdram, queue_at(kFull), kMessageSlot, 0); })));
    S->note(describe("R recv full", S->os([&] { return recv_message(rdram, queue_at(kFull), kMessageSlot, 0); })));
    S->note(describe("R recv full", S->os([&] { return recv_message(rdram, queue_at(kFull), kMessageSlot, 0); })));
    S->done.signal();
    S->os([&] { return recv_message(rdram, queue_at(kWake), kMessageSlot, kMesgBlock); });
}

void idle_host(std::uint8_t* rdram, GuestContext* ctx) {
    {
        GuestBody body(*S);
        S->os([&] {
            for (int q : {1, kFull, kWake}) create_message_queue(rdram, queue_at(q), buffer_at(q), 1);
            create(1, 2, 0x80010010, 10);
            start_thread(rdram, thread_at(1));
        });
        // R outranks the idle thread, so by the time the start call above has returned, R is
        // blocked on queue 1.
        S->step.signal();
    }
    guest_idle_loop(rdram, ctx);
}

#if !defined(ZOVI_SANITIZE_THREAD)
// This clock adds up the CPU time of all threads in the process, so a spinning idle thread counts
// while the sleeping service thread adds almost nothing.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

TEST(Scheduling, HostMessagesReachBlockedThreadsThroughTheIdleLoop) {
    const std::string log = run_scenario([] {
        // The flags are set before any guest thread starts, so delivery finds them in place. Sp
        // entries are kept when a queue is full and Vi entries are not.
        set_message_requeue_flags({true, true, true, false, false, false, true, false});
        zovi::register_guest_function(0x80010010, host_fed_receiver);
        boot(idle_host, 0x80010000);
        S->step.wait();  // R is blocked on queue 1, the idle thread waits for host messages
        // The calling thread plays the Game Start Thread; host messages come from a service thread.
        std::thread service([] {
        // A service thread's send returns at once and is delivered by the idle loop.
        std::printf("host send %d\n", send_message(S->rdram, queue_at(1), 0x41, kMesgBlock));
        // The same semaphore carries two signals in turn. The boot thread has already taken the
        // idle thread's signal before this thread is created, so the one awaited here can only be
        // R's.
        S->step.wait();  // R has filled its queue and blocks on the wake queue
        enqueue_external_message(queue_at(kFull), 0x51, false, EventIndex::Sp);  // kept for later
        enqueue_external_message(queue_at(kFull), 0x52, false, EventIndex::Vi);  // dropped
        enqueue_external_message(0, 0x53, false, EventIndex::Sp);                // no queue: discarded
#if !defined(ZOVI_SANITIZE_THREAD)
        // The kept entry must not make the idle thread spin while nothing can drain its queue.
        const double cpu_before = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double cpu_used = process_cpu_seconds() - cpu_before;
        // A thread that spun throughout would use about 0.3 s, so the limit is half of that. The
        // extra line makes the comparison of the output fail.
        if (cpu_used > 0.15) std::printf("idle loop spun: %.3f s of CPU in 0.3 s\n", cpu_used);
#endif
        // This wakes R, which then empties the full queue and so lets the kept entry through.
        send_message(S->rdram, queue_at(kWake), 0x60, 0);
        });
        // The join comes before finish prints the log, so the service thread's own line is always
        // first in the output.
        service.join();
    });
    EXPECT_EQ(log,
              "host send 0\n"
              "R recv got 41\n"
              "R woken by host\n"
              "R recv full got 50\n"
              "R recv full got 51\n"
              "R recv full empty\n");
}

// ---- fatal ends ---------------------------------------------------------------------------------

void lone_thread(std::uint8_t*, GuestContext*) {}

TEST(SchedulingFatal, LastThreadEndingWithNothingToRunEndsTheProcess) {
    auto r = run_in_child([] {
        S = new Scenario();
        zovi::register_guest_function(0x80010000, lone_thread);
        set_main_thread();
        // No idle thread is created here, so when this thread's empty body returns, the run queue
        // has nothing left.
        create_thread(S->rdram, thread_at(0), 1, 0x80010000, 0, stack_at(0), 10);
        start_thread(S->rdram, thread_at(0));
        // The sleep keeps the child from returning normally with exit code 0 before the guest
        // thread has ended the process.
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    EXPECT_EQ(r.exit_code, 1);
    // Creating the thread prints lines of its own on the error output, so the message is searched
    // for rather than compared whole.
    EXPECT_NE(r.err.find("No threads left to run!\n"), std::string::npos) << r.err;
}

TEST(SchedulingFatal, BlockingOutsideAGuestThreadEndsTheProcess) {
    struct Case {
        bool send;
        const char* line;
    };
    for (const Case& c : {Case{false, "Blocking receive on message queue 80200000 outside a guest thread\n"},
                          Case{true, "Blocking send on message queue 80200000 outside a guest thread\n"}}) {
        auto r = run_in_child([&] {
            S = new Scenario();
            set_main_thread();
            create_message_queue(S->rdram, queue_at(0), buffer_at(0), 1);
            // The send case first fills the single slot with a send that does not wait, so the
            // second one would have to block. The receive case needs no preparation because the
            // new queue is empty.
            if (c.send) {
                send_message(S->rdram, queue_at(0), 1, 0);
                send_message(S->rdram, queue_at(0), 2, kMesgBlock);
            } else {
                recv_message(S->rdram, queue_at(0), 0, kMesgBlock);
            }
        });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.line);
    }
}

TEST(SchedulingFatal, OverwrittenContextHandleIsRefusedNotFollowed) {
    auto r = run_in_child([] {
        S = new Scenario();
        zovi::register_guest_function(0x80010000, lone_thread);
        set_main_thread();
        create_thread(S->rdram, thread_at(0), 1, 0x80010000, 0, stack_at(0), 10);
        // A game or mod write over the 8 bytes of the record's context field.
        guest::write_u32_at(S->rdram, thread_at(0) - 0x80000000u + 0x20, 0xDEADBEEF);
        guest::write_u32_at(S->rdram, thread_at(0) - 0x80000000u + 0x24, 0x00007FFF);
        start_thread(S->rdram, thread_at(0));
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("[thread] thread 80100000 holds no live thread context (handle 00007FFFDEADBEEF)\n"),
              std::string::npos)
        << r.err;
}

TEST(SchedulingFatal, RecordsOutsideGuestMemoryAreRefused) {
    struct Case {
        const char* what;
        void (*call)(std::uint8_t*);
        const char* line;
    };
    // Each case breaks one bound. The record at 9FFFFFE0, for instance, starts inside the range
    // but with 0x2C bytes would end at A000000C, past the limit of A0000000.
    const Case cases[] = {
        {"thread below the direct-mapped segment", [](std::uint8_t* m) { thread_queue_insert(m, kRunQueue, 0x7FFFFFF0); },
         "[quelvo] guest record at 7FFFFFF0 (2C bytes) lies outside guest memory\n"},
        {"thread record crossing the end", [](std::uint8_t* m) { start_thread(m, 0x9FFFFFE0); },
         "[quelvo] guest record at 9FFFFFE0 (2C bytes) lies outside guest memory\n"},
        {"queue past the usable memory", [](std::uint8_t* m) { create_message_queue(m, 0xA0000000, 0x80300000, 1); },
         "[quelvo] guest record at A0000000 (18 bytes) lies outside guest memory\n"},
        {"message buffer outside", [](std::uint8_t* m) {
             // Creation stores the buffer address without checking it. The refusal comes at the
             // send, which is why the message speaks of 4 bytes, the size of one message.
             create_message_queue(m, 0x80200000, 0x00300000, 1);
             send_message(m, 0x80200000, 1, 0);
         },
         "[quelvo] guest record at 00300000 (4 bytes) lies outside guest memory\n"},
        {"receive destination outside", [](std::uint8_t* m) {
             create_message_queue(m, 0x80200000, 0x80300000, 1);
             send_message(m, 0x80200000, 1, 0);
             // The destination 0x10 is not 0, so it does not mean discard and is checked as an
             // address.
             recv_message(m, 0x80200000, 0x10, 0);
         },
         "[quelvo] guest record at 00000010 (4 bytes) lies outside guest memory\n"},
    };
    for (const Case& c : cases) {
        // Each case needs its own child, because the refusal ends the process.
        auto r = run_in_child([&] {
            S = new Scenario();
            set_main_thread();
            c.call(S->rdram);
        });
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.err, c.line) << c.what;
    }
}

// ---- creation ----------------------------------------------------------------------------------

TEST(ThreadCreation, StackOverlapLinesCompareWithTheFirst24Threads) {
    auto r = run_in_child([] {
        S = new Scenario();
        zovi::register_guest_function(0x80010000, lone_thread);
        const std::uint32_t base = 0x80400000;
        create_thread(S->rdram, thread_at(0), 0, 0x80010000, 0, base, 1);
        // The tops lie 4095 bytes apart, one less than the distance at which two stacks count as
        // separate.
        create_thread(S->rdram, thread_at(1), 1, 0x80010000, 0, base + 4095, 1);  // overlaps thread 0
        // This top is exactly 4096 bytes above thread 1's and 8191 above thread 0's, so it causes
        // no line.
        create_thread(S->rdram, thread_at(2), 2, 0x80010000, 0, base + 4095 + 4096, 1);  // clear of both
        // Threads 3 to 23 sit 0x10000 bytes apart and bring the table to 24 entries without an
        // overlap.
        for (int i = 3; i < 24; ++i) {
            create_thread(S->rdram, thread_at(i), i, 0x80010000, 0, base + 0x10000u * static_cast<std::uint32_t>(i), 1);
        }
        // The 25th is compared with the table but not added, so the 26th does not meet it.
        create_thread(S->rdram, thread_at(24), 24, 0x80010000, 0, 0x80700000, 1);
        // Thread 25 is only 0x10 bytes from thread 24, but thread 24 was never added, so no
        // overlap line is expected.
        create_thread(S->rdram, thread_at(25), 25, 0x80010000, 0, 0x80700010, 1);
        // A full table is still compared against: this top is 0x10 bytes from thread 0 and 0xFFF -
        // 0x10 = 0xFEF from thread 1, which gives two lines.
        create_thread(S->rdram, thread_at(26), 26, 0x80010000, 0, base + 0x10, 1);
    });
    EXPECT_EQ(r.exit_code, 0);
    std::string overlaps;
    std::size_t pos = 0;
    // Each match is widened to its whole line. When no newline comes before it, rfind returns npos
    // and adding 1 wraps to 0, the start of the output. Moving pos on by one keeps the same match
    // from being found again.
    while ((pos = r.err.find(" bytes from ", pos)) != std::string::npos) {
        const std::size_t start = r.err.rfind('\n', pos) + 1;
        overlaps += r.err.substr(start, r.err.find('\n', pos) - start + 1);
        ++pos;
    }
    EXPECT_EQ(overlaps,
              "[thread:stack] thread 1 entry 80010000 top 80400FFF is FFF bytes from thread 0 entry 80010000 top 80400000\n"
              "[thread:stack] thread 26 entry 80010000 top 80400010 is 10 bytes from thread 0 entry 80010000 top 80400000\n"
              "[thread:stack] thread 26 entry 80010000 top 80400010 is FEF bytes from thread 1 entry 80010000 top 80400FFF\n");
    // The ordinary creation line shows that thread 25 was really created, so its missing overlap
    // line is not due to a failed call.
    EXPECT_NE(r.err.find("[thread:stack] thread 25 entry 80010000 stack top 80700010 pri 1\n"), std::string::npos);
}

}  // namespace
