// Guards where per-user data lands: an absolute XDG_DATA_HOME, else the home folder's .local/share.
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

namespace quarn {
namespace {

// Saves both variables when constructed and puts them back when destroyed, so the process
// environment is restored even if a failed ASSERT leaves the test early.
class EnvRestorer {
 public:
  EnvRestorer() {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because later setenv calls may invalidate the pointer from getenv;
      // nullopt keeps an unset variable apart from an empty one.
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvRestorer() {
    for (const auto& [name, value] : saved) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// Null removes the variable while "" sets it to empty, two situations the cases test separately.
void setOrUnset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST(UserFolders, DataDirectoryComesFromTheEnvironment) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Adds the slash that the suffix below needs: "/root" becomes "/root/", while a home of "/"
  // stays as it is.
  const std::string passwordHome =
      std::string(entry->pw_dir) + (std::string(entry->pw_dir) == "/" ? "" : "/");
  struct Case {
    const char* name;
    const char* dataHome;
    const char* home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"absolute XDG_DATA_HOME", "/data/home", "/users/me", "/data/home"},
      {"relative XDG_DATA_HOME is ignored", "data", "/users/me", "/users/me/.local/share"},
      {"empty XDG_DATA_HOME is ignored", "", "/users/me/", "/users/me/.local/share"},
      {"no XDG_DATA_HOME", nullptr, "/users/me", "/users/me/.local/share"},
      {"relative HOME falls back to the password database", nullptr, "me", passwordHome + ".local/share"},
      {"no HOME falls back to the password database", nullptr, nullptr, passwordHome + ".local/share"},
  };
  // Has to exist before the first change to the environment.
  EnvRestorer restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setOrUnset("XDG_DATA_HOME", c.dataHome);
    setOrUnset("HOME", c.home);
    EXPECT_EQ(userDataDirectory(), c.expected);
  }
}

}  // namespace
}  // namespace quarn
