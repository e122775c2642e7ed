/*
 * Runs one blocking libcurl transfer per call and streams the body through a callback that writes
 * each piece to a newly created file and adds it to a SHA-256 digest. The callback notes in a sink
 * on the caller's stack why it stopped; after the transfer those notes are read before libcurl's
 * own code to choose one status and one error text. The scheme parser relies on libcurl's URL
 * parser, so both entry points go through the same once-only library start-up. The trust file path
 * is shared between calls and is copied under its mutex.
 */
#include "platform/https_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/sha256.h"

namespace quarn {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 30;
constexpr long kStallBytesPerSecond = 1;
constexpr long kTotalTimeoutSeconds = 300;
constexpr long kMaxRedirects = 16;

std::mutex trustMutex;
std::string trustFileForTesting;  // guarded by trustMutex

std::string currentTrustFile() {
  std::lock_guard<std::mutex> lock(trustMutex);
  return trustFileForTesting;
}

// Concurrent first callers wait in call_once until the library is ready, so no handle is created
// before the start-up has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One line of text: line breaks become spaces and trailing ones are dropped.
std::string oneLine(std::string text) {
  // "a\r\n" becomes "a", while "a\nb" becomes "a b".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

// State of one transfer, filled by onBody and read by downloadHttpsToFile afterwards. The handle
// is borrowed for asking the status, and the descriptor is closed by downloadHttpsToFile, not
// here.
struct Sink {
  CURL* curl = nullptr;
  int fd = -1;
  Sha256Stream hash;
  uint64_t bytes = 0;
  bool writeFailed = false;
  long refusedStatus = 0;  // status of a response whose body was refused
};

// Any return value other than `total` makes libcurl end the transfer with an error, so both
// refusals first leave their reason in the sink.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const size_t total = size * count;
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status < 400) {
    return total;  // the body of a redirect is not part of the download
  }
  if (status != 200) {
    sink.refusedStatus = status;
    return 0;  // ends the transfer: an error page is never stored
  }
  size_t written = 0;
  // A write may take only part of the piece; the next one starts at the first byte not yet
  // written. A call interrupted by a signal is simply repeated.
  while (written < total) {
    ssize_t n = ::write(sink.fd, data + written, total - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      sink.writeFailed = true;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  // Digest and count advance only once the whole piece is in the file, so after a failed write the
  // file may hold more than `bytes` says.
  sink.hash.update(reinterpret_cast<const uint8_t*>(data), total);
  sink.bytes += total;
  return total;
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  ~CurlHandle() { curl_easy_cleanup(handle); }
};

// libcurl's transfer hook: passes the body counts on; a nonzero answer aborts.
int onProgress(void* data, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  const HttpsProgress& progress = *static_cast<const HttpsProgress*>(data);
  // Negative counts become 0, as a plain cast would turn them into huge unsigned numbers.
  const uint64_t got = received > 0 ? static_cast<uint64_t>(received) : 0;
  const uint64_t expected = total > 0 ? static_cast<uint64_t>(total) : 0;
  return progress(got, expected) ? 0 : 1;
}

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
};

}  // namespace

bool parseUrlScheme(const std::string& url, std::string& scheme) {
  scheme.clear();
  // c_str() would end at a NUL byte, so libcurl would judge a shorter URL than the one the caller
  // holds.
  if (url.empty() || url.find('\0') != std::string::npos) {
    return false;
  }
  initCurlOnce();
  CurlUrl parsed;
  // The flag also lets schemes parse that libcurl cannot transfer. No default scheme is asked for,
  // so a URL without one fails.
  if (parsed.handle == nullptr ||
      curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  char* part = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_SCHEME, &part, 0) != CURLUE_OK || part == nullptr) {
    return false;
  }
  scheme = part;
  curl_free(part);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return !scheme.empty();
}

HttpsDownload downloadHttpsToFile(const std::string& url, const std::string& filePath,
                                  const HttpsProgress* progress) {
  HttpsDownload result;
  // The result starts out as a transport error, so this return and the next only add the text.
  if (url.find('\0') != std::string::npos) {
    result.error = "the URL holds a NUL byte";
    return result;
  }
  initCurlOnce();
  CurlHandle curl;
  if (curl.handle == nullptr) {
    result.error = "cannot start an HTTPS transfer";
    return result;
  }

  Sink sink;
  sink.curl = curl.handle;
  // O_EXCL fails on a name that already exists, a symbolic link included, so nothing already there
  // is overwritten.
  sink.fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (sink.fd < 0) {
    result.status = HttpsDownloadStatus::kFileError;
    result.error = "cannot create " + filePath;
    return result;
  }

  const std::string trustFile = currentTrustFile();
  char errorText[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trustFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, trustFile.c_str());
    // Clears the certificate directory as well, so that only the given file counts.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An empty std::function would throw when called. The hook stays silent until NOPROGRESS is
  // switched off.
  if (progress != nullptr && *progress) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  // Closed before the outcome is judged, because a delayed write error may only show up here.
  const bool closed = ::close(sink.fd) == 0;
  result.bytes = sink.bytes;

  // The sink's notes come first, since a refusal in onBody also gives a libcurl error: a 404 page
  // must end as kHttpStatus, not kTransportError. A failed close counts only when the transfer
  // itself succeeded.
  if (sink.writeFailed || (code == CURLE_OK && !closed)) {
    result.status = HttpsDownloadStatus::kFileError;
    result.error = "cannot write " + filePath;
  } else if (sink.refusedStatus != 0) {
    result.status = HttpsDownloadStatus::kHttpStatus;
    result.httpStatus = sink.refusedStatus;
    result.error = "HTTP " + std::to_string(sink.refusedStatus);
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.status = HttpsDownloadStatus::kTransportError;
    result.error = "download cancelled";
  } else if (code != CURLE_OK) {
    result.status = HttpsDownloadStatus::kTransportError;
    result.error = oneLine(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
  } else if (result.httpStatus != 200) {
    // Reached by a final answer without a body, such as a 204, for which onBody had nothing to
    // refuse.
    result.status = HttpsDownloadStatus::kHttpStatus;
    result.error = "HTTP " + std::to_string(result.httpStatus);
  } else {
    // A 200 with an empty body also ends here, with 0 bytes and the digest of no data.
    result.status = HttpsDownloadStatus::kOk;
    const Sha256Digest digest = sink.hash.finish();
    result.sha256Hex = lowerHex(digest.data(), digest.size());
  }
  return result;
}

void setHttpsTrustFileForTesting(const std::string& caFile) {
  std::lock_guard<std::mutex> lock(trustMutex);
  trustFileForTesting = caFile;
}

}  // namespace quarn
