// The hour-proof worker: a queue of closed hour files, each hashed and entered in its manifest.
#include "proof/hourproof.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>
#include <cstdlib>

#include "model/notify.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "proof/manifest.h"
#include "proof/sidecar.h"
#include "proof/sign.h"

namespace {

struct HourProof {
  std::mutex lock;
  std::condition_variable wake, idle;
  std::deque<std::function<void()>> queue;
  bool busy = false;
  bool stopping = false;
  bool started = false;
  bool signing = false;
  SignKey key{};
  std::thread worker;
  int view = -1;
};
HourProof Proof;

// The day of a manifest name as YYYYMMDD, and today's.
int DayOf(const std::string& manifestPath) {
  size_t slash = manifestPath.rfind('/');
  std::string name = manifestPath.substr(slash == std::string::npos ? 0 : slash + 1);
  return atoi(name.substr(0, 8).c_str());
}
int Today() {
  ClockLocal now;
  ClockNowLocal(&now);
  return now.year * 10000 + now.month * 100 + now.monthDay;
}

void Sign(const std::string& path) {
  if (!Proof.signing) return;
  if (SignFile(Proof.key, path.c_str()) != 0) Printf("Cannot sign <%s>\n", path.c_str());
}

// hf: the descriptor as the file closed (its format and gaps), for the sidecar; null: none.
void Prove(const std::string& hourPath, const HourFile* hf) {
  uint8_t sha[DIGEST_BYTES];
  if (DigestFile(hourPath.c_str(), sha) != 0) {
    Printf("Cannot read <%s> for its manifest\n", hourPath.c_str());
    return;
  }
  if (hf && SidecarWrite(*hf, sha, true) != 0) Printf("Cannot write the sidecar of <%s>\n", hourPath.c_str());
  std::string manifest;
  bool begun = false;
  if (ManifestHourAdd(hourPath.c_str(), sha, &manifest, &begun) != 0) {
    Printf("Cannot enter <%s> in its manifest\n", hourPath.c_str());
    return;
  }
  if (begun) {
    // The day before is over for good: its manifest, now linked to, is signed as it stands.
    Manifest m;
    if (ManifestRead(manifest.c_str(), &m) == 0 && m.previous[0]) {
      std::string prev = manifest.substr(0, manifest.rfind('/') + 1) + m.previous;
      if (SignCheck(Proof.key, prev.c_str()) != 0) Sign(prev);
    }
  }
  if (DayOf(manifest) < Today()) Sign(manifest);
}

void Work() {
  std::unique_lock<std::mutex> g(Proof.lock);
  for (;;) {
    Proof.wake.wait(g, [] { return Proof.stopping || !Proof.queue.empty(); });
    if (Proof.queue.empty()) return;  // stopping, and nothing left
    std::function<void()> job = std::move(Proof.queue.front());
    Proof.queue.pop_front();
    Proof.busy = true;
    g.unlock();
    job();
    g.lock();
    Proof.busy = false;
    if (Proof.queue.empty()) Proof.idle.notify_all();
  }
}

void OnNotice(const ViewNotice& n, void*) {
  if (n.kind != VIEW_HOUR_CLOSED || !n.path) return;
  const HourFile* closing = HourFileClosing();
  if (!closing) return HourProofQueue(n.path);
  HourFile copy = *closing;  // the descriptor lives on the main thread; the worker has its own
  copy.file = nullptr;
  std::string p = n.path;
  HourProofJob([p, copy] { Prove(p, &copy); });
}

}  // namespace

int HourProofStart(const char* keyPath) {
  if (Proof.started) return 1;
  Proof.signing = keyPath && SignSecretLoad(keyPath, &Proof.key) == 0;
  if (keyPath && !Proof.signing && access(keyPath, F_OK) == 0)
    Printf("Signing key <%s> cannot be read: manifests are not signed\n", keyPath);
  Proof.stopping = false;
  try {
    Proof.worker = std::thread(Work);
  } catch (...) {
    Printf("No thread for the manifests: hours are not entered\n");
    return 1;
  }
  Proof.started = true;
  Proof.view = ViewRegister(OnNotice, nullptr);
  return 0;
}

void HourProofQueue(const char* path) {
  std::string p = path;
  HourProofJob([p] { Prove(p, nullptr); });
}

void HourProofJob(std::function<void()> job) {
  std::unique_lock<std::mutex> g(Proof.lock);
  if (!Proof.started) {
    g.unlock();
    job();  // no worker (a tool, a test): done here
    return;
  }
  Proof.queue.push_back(std::move(job));
  Proof.wake.notify_one();
}

void HourProofDrain() {
  std::unique_lock<std::mutex> g(Proof.lock);
  Proof.idle.wait(g, [] { return Proof.queue.empty() && !Proof.busy; });
}

void HourProofStop() {
  if (!Proof.started) return;
  ViewUnregister(Proof.view);
  Proof.view = -1;
  {
    std::lock_guard<std::mutex> g(Proof.lock);
    Proof.stopping = true;
    Proof.wake.notify_one();
  }
  Proof.worker.join();
  std::lock_guard<std::mutex> g(Proof.lock);
  Proof.started = false;
  memset(&Proof.key, 0, sizeof Proof.key);
}
