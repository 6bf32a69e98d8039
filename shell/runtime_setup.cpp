#include "shell/runtime_setup.h"

namespace zovi::shell {
namespace {

void do_nothing() {}

}  // namespace

RuntimeConfig make_runtime_config() {
    RuntimeConfig config;
    config.project_version = {0, 1, 0, ""};
    config.input_callbacks.poll_input = do_nothing;
    config.input_callbacks.reserved_input_callback = do_nothing;
    // Requeue flags per event: timer, SP, SI, AI, VI, PI, DP, and the unused eighth.
    config.message_queue_control = {true, true, true, false, false, false, true, false};
    return config;
}

}  // namespace zovi::shell
