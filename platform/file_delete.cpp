// The file layer's deleting thread: queued deletions run one after another away from the
// caller's thread. Started on the first request; it lives as long as the process.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file.h"

namespace {

constexpr size_t DELETE_QUEUE_MAX = 4096;
// A deletion waits this long after its request: the caller's next steps (the hourly event log
// save with its flush to disk) then do not queue behind the freeing of a large file.
constexpr auto DELETE_DELAY = std::chrono::seconds(2);

struct DeleteQueue {
  std::mutex mu;
  std::condition_variable wake, idle;
  struct Item {
    std::string folder, name;
    std::chrono::steady_clock::time_point due;
  };
  std::deque<Item> pending;
  bool flushing = false;
  bool busy = false;
  bool started = false;
};

DeleteQueue& Queue() {
  static DeleteQueue* q = new DeleteQueue;  // never destroyed: the thread may outlive main
  return *q;
}

void DeleteThread() {
  DeleteQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.mu);
  for (;;) {
    q.wake.wait(lock, [&] { return !q.pending.empty(); });
    if (!q.flushing) {
      auto due = q.pending.front().due;
      q.wake.wait_until(lock, due, [&] { return q.flushing; });
    }
    DeleteQueue::Item item = std::move(q.pending.front());
    q.pending.pop_front();
    q.busy = true;
    lock.unlock();
    FileDelete(item.folder.c_str(), item.name.c_str());
    lock.lock();
    q.busy = false;
    if (q.pending.empty()) q.idle.notify_all();
  }
}

}  // namespace

int FileDeleteQueued(const char* folder, const char* name) {
  if (name == nullptr || *name == '\0') return 1;
  DeleteQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mu);
  if (q.pending.size() >= DELETE_QUEUE_MAX) return 1;
  if (!q.started) {
    std::thread(DeleteThread).detach();
    q.started = true;
  }
  q.pending.push_back({folder ? folder : "", name, std::chrono::steady_clock::now() + DELETE_DELAY});
  q.wake.notify_one();
  return 0;
}

void FileDeleteFlush() {
  DeleteQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.mu);
  q.flushing = true;  // no more waiting for the due times
  q.wake.notify_all();
  q.idle.wait(lock, [&] { return q.pending.empty() && !q.busy; });
  q.flushing = false;
}
