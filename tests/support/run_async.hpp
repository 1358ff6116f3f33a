#pragma once
// Runs one awaitable to its end on a loop of the calling thread, for tests that check what one
// asynchronous call answers:  auto reply = lv::test::run_async(lv::app::send_request(request));
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <utility>

namespace lv::test {

template <class T>
T run_async(asio::awaitable<T> work) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    return future.get();
}

}  // namespace lv::test
