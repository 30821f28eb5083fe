#ifndef VELTA_BOUNDED_TASK_QUEUE_HPP
#define VELTA_BOUNDED_TASK_QUEUE_HPP

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velta {

// An HTTP server's thread pool bounded in threads and in waiting
// connections, for velta's map server. A connection that
// finds the queue full is served on the accepting thread with shedding()
// true, so that the server's routing only tells it 503: memory stays bounded
// and the accepting thread (and so the kernel's backlog) holds back.
class BoundedTaskQueue : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t threads, std::size_t queue);
  ~BoundedTaskQueue() override;
  BoundedTaskQueue(const BoundedTaskQueue&) = delete;
  BoundedTaskQueue& operator=(const BoundedTaskQueue&) = delete;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

  // True on the thread that answers a connection the pool had no room for.
  static bool shedding();

 private:
  void work();

  const std::size_t queue_limit;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  bool stopping = false;
};

// The map server's rule before any route: a connection the pool had no room
// for is told 503, any method but GET and HEAD 405 (with Allow); Handled
// then, Unhandled for a request the routes are to answer.
httplib::Server::HandlerResponse read_only_routing(const httplib::Request& req, httplib::Response& res);

}  // namespace velta

#endif
