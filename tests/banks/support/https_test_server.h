// A local HTTPS server for the hosted-bank tests: a Python process listening
// on 127.0.0.1 only, with a certificate authority of its own that only the
// test trusts.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quarn::fixtures {

class LocalHttpsServer {
 public:
  // Serves the files of `docroot`; the server certificate names `certName`
  // (an IP address or a host name). Throws when the server does not come up.
  explicit LocalHttpsServer(const std::string& workFolder, const std::string& docroot,
                            const std::string& certName = "127.0.0.1");
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  // "https://127.0.0.1:<port>/" + path, and the plain listener's counterpart.
  std::string httpsUrl(const std::string& path) const;
  std::string httpUrl(const std::string& path) const;
  // The certificate authority that signed the server's certificate.
  std::string caFile() const { return work + "/ca.pem"; }
  // Every request so far, in order, as "<scheme> <path>".
  std::vector<std::string> requests() const;

 private:
  void stop();

  std::string work;
  pid_t pid = -1;
  int input = -1;  // the server's standard input; closing it stops the server
  int httpsPort = 0;
  int httpPort = 0;
};

}  // namespace quarn::fixtures
