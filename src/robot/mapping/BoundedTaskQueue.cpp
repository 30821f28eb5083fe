/*
 * Runs server tasks on a fixed set of threads behind a bounded queue. When the queue is full,
 * enqueue runs the task on the calling thread with a thread-local flag set, and read_only_routing,
 * reached from within that task, sees the flag and answers 503.
 */
#include "BoundedTaskQueue.hpp"

#include <utility>

namespace velta {

namespace {
// Set on the thread that answers a connection the pool had no room for.
thread_local bool shedding_now = false;
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;
constexpr int HTTP_METHOD_NOT_ALLOWED = 405;
constexpr const char* PLAIN_TEXT = "text/plain; charset=utf-8";

void plain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text, PLAIN_TEXT);
}
}  // namespace

httplib::Server::HandlerResponse read_only_routing(const httplib::Request& req, httplib::Response& res) {
  // Tested before the method, so a shed POST gets 503 and not 405.
  if (BoundedTaskQueue::shedding()) {
    plain(res, HTTP_SERVICE_UNAVAILABLE, "busy\n");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    plain(res, HTTP_METHOD_NOT_ALLOWED, "only GET\n");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

BoundedTaskQueue::BoundedTaskQueue(std::size_t threads, std::size_t queue) : queue_limit(queue) {
  for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

bool BoundedTaskQueue::shedding() { return shedding_now; }

void BoundedTaskQueue::enqueue(std::function<void()> task) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The limit counts waiting tasks only: 4 threads and a limit of 8 can hold 12 tasks.
    if (tasks.size() < queue_limit) {
      tasks.push_back(std::move(task));
      ready.notify_one();
      return;
    }
  }
  shedding_now = true;
  task();
  shedding_now = false;
}

void BoundedTaskQueue::shutdown() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // Lets the destructor follow an explicit shutdown without joining the threads twice.
    if (stopping) return;
    stopping = true;
  }
  ready.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void BoundedTaskQueue::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [this] { return stopping || !tasks.empty(); });
      // Leaves only when stopping with nothing queued, so tasks accepted before the shutdown still
      // run.
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Runs outside the lock, so other workers and enqueue are not held up.
    task();
  }
}

}  // namespace velta
