/*
 * Runs one bank download on its own thread, passes progress and cancellation through atomics, and
 * joins the thread before the object goes away.
 */
#include "controller/hosted_fetch_worker.h"

#include <utility>

#include "banks/hosted_bank.h"

namespace quarn {

HostedFetchJob::HostedFetchJob(std::string url, std::string sha256)
    : fetchUrl(std::move(url)), pin(std::move(sha256)) {
  // Started in the body, when all members the worker touches are already initialised.
  worker = std::thread([this] { run(); });
}

HostedFetchJob::~HostedFetchJob() {
  cancel();
  if (worker.joinable()) {
    worker.join();
  }
}

void HostedFetchJob::run() {
  const HttpsProgress progress = [this](uint64_t got, uint64_t expected) {
    received.store(got, std::memory_order_relaxed);
    total.store(expected, std::memory_order_relaxed);
    // Answering false is how a cancel request reaches the running transfer.
    return !cancelRequested.load(std::memory_order_relaxed);
  };
  HostedFetchResult result;
  result.ok = fetchHostedBank(fetchUrl, pin, result.bankFolder, result.error, &progress);
  outcome = std::move(result);
  finished.store(true, std::memory_order_release);
}

}  // namespace quarn
