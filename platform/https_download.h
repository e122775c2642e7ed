// HTTPS downloads straight into a file, hashed while they stream.
//
// Only https is spoken, for the first request and for every redirect. The
// server's certificate and host name are always verified against the system's
// trust store. No cookies are kept and no stored credentials (.netrc) are used.
// A connection must open within 30 seconds, the transfer fails after 30 seconds
// without data, and the whole download may take at most 300 seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quarn {

enum class HttpsDownloadStatus : uint8_t {
  kOk = 0,
  kTransportError = 1,  // no usable response: refused scheme, TLS, network, timeout
  kHttpStatus = 2,      // the final response's status was not 200
  kFileError = 3,       // the destination file could not be created or written
};

struct HttpsDownload {
  HttpsDownloadStatus status = HttpsDownloadStatus::kTransportError;
  long httpStatus = 0;    // status code of the final response, 0 when none arrived
  uint64_t bytes = 0;     // body bytes written to the file
  std::string sha256Hex;  // lower-case hex SHA-256 of those bytes, set on success
  std::string error;      // one line: the transport's text, "HTTP <code>" or the file error
};

// Parses `url` as an absolute URL; true with its scheme in lower case.
bool parseUrlScheme(const std::string& url, std::string& scheme);

// Told the body bytes received so far and the expected total (0 unknown) while
// a download runs, on the downloading thread; answering false cancels it.
using HttpsProgress = std::function<bool(uint64_t received, uint64_t total)>;

// Downloads `url` into a new file at `filePath` (which must not exist yet) and
// hashes the body while writing it. Blocks until the transfer ends. On failure
// the file may hold part of the body; the caller removes it. A `progress`
// hook that answers false ends the transfer as a transport error
// "download cancelled".
HttpsDownload downloadHttpsToFile(const std::string& url, const std::string& filePath,
                                  const HttpsProgress* progress = nullptr);

// Test builds only: trust the certificates in `caFile` instead of the system's
// store, so that tests can reach their own local server. Verification itself
// stays on. An empty text restores the system's store. Product code never
// calls this, and nothing outside the process can change it.
void setHttpsTrustFileForTesting(const std::string& caFile);

}  // namespace quarn
