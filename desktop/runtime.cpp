/*
 * Two fixed-size Asio thread pools run posted functions, so a blocking task never takes up a
 * worker thread.
 */
#include "runtime.hpp"

#include "beast_pch.hpp"

namespace quorvane {

struct Runtime::Impl {
  boost::asio::thread_pool workers;
  boost::asio::thread_pool blocking;
  Impl(int w, int b) : workers(static_cast<std::size_t>(w)), blocking(static_cast<std::size_t>(b)) {}
};

Runtime::Runtime(int workers, int blocking) : impl_(std::make_unique<Impl>(workers, blocking)) {}

Runtime::~Runtime() {
  // Workers go first: a task finishing there can still post to the blocking pool, which is joined
  // after.
  impl_->workers.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> fn) { boost::asio::post(impl_->workers, std::move(fn)); }
void Runtime::spawn_blocking(std::function<void()> fn) { boost::asio::post(impl_->blocking, std::move(fn)); }

Spawn Runtime::spawner() {
  // Captures the bare `this`, so the Runtime must outlive every copy.
  return [this](std::function<void()> fn) { spawn(std::move(fn)); };
}

}  // namespace quorvane
