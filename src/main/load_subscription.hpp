#pragma once
// The load_subscription command: the subscription download through the one request routine.
#include "shell/api.hpp"
#include "src/runtime/runtime.hpp"

namespace lv::app {

runtime::Task<void> load_subscription_task(shell::App& app, shell::Invocation call);

}  // namespace lv::app
