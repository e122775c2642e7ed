#include "banks/hosted_bank.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/https_download.h"
#include "platform/random_numbers.h"
#include "platform/user_folders.h"
#include "platform/zip_archive.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPinLength = 64;
constexpr uint32_t kStagingSuffixBound = 1000000;
constexpr size_t kDigestPrefixLength = 16;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// 64 hexadecimal digits, upper-case ones too when `upperCase` allows them.
bool pinHasForm(const std::string& pin, bool upperCase) {
  if (pin.size() != kPinLength) {
    return false;
  }
  for (char c : pin) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperCase && c >= 'A' && c <= 'F');
    if (!hex) {
      return false;
    }
  }
  return true;
}

// The pin names a folder in the cache, so only hexadecimal digits may reach a
// path. Upper-case digits pass here and then fail the digest comparison, since
// computed digests are lower case.
bool pinIsHex(const std::string& pin) {
  return pinHasForm(pin, true);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The folder that holds the bank inside the unpacked archive: the staging
// folder itself when it holds "bank.json", else its only visible subfolder,
// else the staging folder.
std::string topFolder(const std::string& staging) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging + "/bank.json", ec))) {
    return staging;
  }
  std::string only;
  int folders = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(staging, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    if (name.empty() || name.front() == '.' || !entry.is_directory(typeError) ||
        entry.is_symlink(typeError)) {
      continue;
    }
    ++folders;
    only = entry.path().string();
  }
  return folders == 1 ? only : staging;
}

// Unpacks the archive in the staging folder. The archive file is unlinked as
// soon as it is open, so that an entry of the same name cannot overwrite the
// bytes still being read, and nothing of it is left behind.
ZipUnpackStatus unpackStagedArchive(const std::string& archive, const std::string& staging) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return ZipUnpackStatus::kCannotOpen;
  }
  ::unlink(archive.c_str());
  const ZipUnpackStatus status = unpackZipArchiveFd(fd, staging);
  ::close(fd);
  return status;
}

bool failWith(std::string& error, const char* message) {
  error = message;
  return false;
}

}  // namespace

std::string hostedBankCacheRoot() {
  const std::string dataHome = userDataDirectory();
  if (dataHome.empty()) {
    return {};
  }
  std::string root = dataHome;
  if (root.back() != '/') {
    root += '/';
  }
  root += "Quarn/banks";
  std::error_code ec;
  fs::create_directories(root, ec);
  return isDirectory(root) ? root : std::string();
}

bool isBankPin(const std::string& text) {
  return pinHasForm(text, false);
}

bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& bankFolder,
                     std::string& error, const HttpsProgress* progress) {
  bankFolder.clear();
  error.clear();
  if (!pinIsHex(pin)) {
    return failWith(error, "a hosted bank must pin a 64-hex sha256");
  }
  const std::string root = hostedBankCacheRoot();
  if (root.empty()) {
    return failWith(error, "cannot create the bank cache directory");
  }
  const std::string folder = root + "/" + pin;
  if (isDirectory(folder)) {
    bankFolder = folder;  // a cached bank is neither downloaded nor verified again
    return true;
  }
  std::string scheme;
  if (!parseUrlScheme(url, scheme)) {
    return failWith(error, "hosted bank url is not a valid URL");
  }
  if (scheme != "https") {
    return failWith(error, "hosted banks must be served over https");
  }

  // The download streams into the staging folder, so the folder comes first.
  const std::string staging = folder + ".staging-" + std::to_string(randomBelow(kStagingSuffixBound));
  removeAll(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (!isDirectory(staging)) {
    return failWith(error, "cannot create the staging directory");
  }
  const std::string archive = staging + "/bank.zip";
  const HttpsDownload download = downloadHttpsToFile(url, archive, progress);
  if (download.status != HttpsDownloadStatus::kOk) {
    removeAll(staging);
    switch (download.status) {
      case HttpsDownloadStatus::kFileError:
        return failWith(error, "cannot write the downloaded archive");
      case HttpsDownloadStatus::kHttpStatus:
        error = "HTTP " + std::to_string(download.httpStatus);
        return false;
      default:
        error = download.error.empty() ? "download failed" : download.error;
        return false;
    }
  }
  if (download.sha256Hex != pin) {
    removeAll(staging);
    error = "downloaded bytes hash to " + download.sha256Hex.substr(0, kDigestPrefixLength) + kEllipsis +
            " which does not match the pinned sha256";
    return false;
  }

  const ZipUnpackStatus unpacked = unpackStagedArchive(archive, staging);
  if (unpacked != ZipUnpackStatus::kOk) {
    removeAll(staging);
    return failWith(error, unpacked == ZipUnpackStatus::kCannotOpen
                               ? "cannot unpack the downloaded archive"
                               : "the downloaded archive is not a readable zip");
  }

  const std::string top = topFolder(staging);
  removeAll(folder);
  fs::rename(top, folder, ec);
  if (ec) {
    removeAll(staging);
    return failWith(error, "cannot move the unpacked bank into the cache");
  }
  removeAll(staging);
  bankFolder = folder;
  return true;
}

bool pickBankFolder(std::string& path, std::string& error) {
  path.clear();
  error = "this build has no folder picker";
  return false;
}

}  // namespace quarn
