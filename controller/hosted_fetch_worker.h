// HostedFetchJob: one hosted bank download on a worker thread of its own, so that the host's main
// thread never waits on the network. The worker only downloads and records: it never calls the
// controller and never sends a VST3 message. The main thread polls the job from its run loop,
// reads the progress counters and, once the job is finished, takes the result.
//
// Threads: the constructor, poll readers and the destructor run on the main thread; the worker
// writes the counters and, before `finished`, the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "banks/bank_control.h"

namespace quarn {

class HostedFetchJob {
 public:
  // [main thread] Starts the download of `url` pinned by `sha256` at once.
  HostedFetchJob(std::string url, std::string sha256);
  // [main thread] Cancels a running download and waits for the worker to end.
  ~HostedFetchJob();
  HostedFetchJob(const HostedFetchJob&) = delete;
  HostedFetchJob& operator=(const HostedFetchJob&) = delete;

  // [main thread] Asks the worker to stop; the result then says "download cancelled".
  void cancel() { cancelRequested.store(true, std::memory_order_relaxed); }
  // [main thread] Whether the result is ready; after true, result() may be read.
  bool isFinished() const { return finished.load(std::memory_order_acquire); }
  const HostedFetchResult& result() const { return outcome; }
  // [main thread] Body bytes so far and the expected total (0 unknown).
  uint64_t receivedBytes() const { return received.load(std::memory_order_relaxed); }
  uint64_t totalBytes() const { return total.load(std::memory_order_relaxed); }
  const std::string& address() const { return fetchUrl; }

 private:
  void run();

  const std::string fetchUrl;
  const std::string pin;
  HostedFetchResult outcome;  // written by the worker before `finished`, read by the main thread after
  // Worker writes, main thread reads; counters only, so relaxed.
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> total{0};
  // Main thread writes, worker reads between transfer steps; relaxed, it only stops the work.
  std::atomic<bool> cancelRequested{false};
  // Worker stores (release) after writing `outcome`; main thread loads (acquire) before reading it.
  std::atomic<bool> finished{false};
  std::thread worker;
};

}  // namespace quarn
