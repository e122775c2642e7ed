/*
 * Looks up the data folder in the environment first and takes the home folder's entry in the
 * password database as the last resort, accepting only absolute paths.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quarn {

namespace {

bool isAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (isAbsolute(home)) {
    return home;
  }
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; 16384 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      isAbsolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::string userDataDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (isAbsolute(dataHome)) {
    return dataHome;
  }
  std::string home = homeDirectory();
  if (home.empty()) {
    return {};
  }
  // Avoids a double slash: "/" gives "/.local/share".
  if (home.back() != '/') {
    home += '/';
  }
  return home + ".local/share";
}

}  // namespace quarn
