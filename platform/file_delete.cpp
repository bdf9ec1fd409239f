// The file layer's deleting thread: queued deletions run one after another away from the
// caller's thread. Started on the first request; it lives as long as the process. Under the
// virtual clock deletions are timed by the program's clock instead and carried out by a
// scheduled event, so that identical simulated runs delete at identical moments.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/msgqueue.h"

namespace {

constexpr size_t DELETE_QUEUE_MAX = 4096;
// A deletion waits this long after its request: the caller's next steps (the hourly event log
// save with its flush to disk) then do not queue behind the freeing of a large file.
constexpr int64_t DELETE_DELAY_MS = 2000;
constexpr auto DELETE_DELAY = std::chrono::milliseconds(DELETE_DELAY_MS);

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

/*=== under the virtual clock ===*/

// Deletions waiting for their moment of virtual time; main thread only, as the virtual clock
// and its scheduled events are.
struct VirtualItem {
  std::string folder, name;
  int64_t dueMs;
};
std::deque<VirtualItem>& VirtualPending() {
  static std::deque<VirtualItem>* q = new std::deque<VirtualItem>;
  return *q;
}

// Carries out, in request order, every deletion due at or before upToMs. The virtual clock
// stands still meanwhile, so the run sees them all done at that moment.
void VirtualDeleteDue(int64_t upToMs) {
  std::deque<VirtualItem>& q = VirtualPending();
  while (!q.empty() && q.front().dueMs <= upToMs) {
    VirtualItem item = std::move(q.front());
    q.pop_front();
    FileDelete(item.folder.c_str(), item.name.c_str());
  }
}

void VirtualDeleteEvent(void*, int64_t dueMs) { VirtualDeleteDue(dueMs); }

}  // namespace

int FileDeleteQueued(const char* folder, const char* name) {
  if (name == nullptr || *name == '\0') return 1;
  if (ClockIsVirtual()) {
    std::deque<VirtualItem>& v = VirtualPending();
    if (v.size() >= DELETE_QUEUE_MAX) return 1;
    int64_t due = ClockMonoMs() + DELETE_DELAY_MS;
    v.push_back({folder ? folder : "", name, due});
    MsgEventSchedule(due, VirtualDeleteEvent, nullptr);
    return 0;
  }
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
  VirtualDeleteDue(INT64_MAX);
  DeleteQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.mu);
  q.flushing = true;  // no more waiting for the due times
  q.wake.notify_all();
  q.idle.wait(lock, [&] { return q.pending.empty() && !q.busy; });
  q.flushing = false;
}
