// Per-user folders of the desktop session.
#pragma once

#include <string>

namespace quarn {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (the home folder from the password database when HOME is
// not an absolute path). Empty when neither can be determined. The folder is
// not created.
std::string userDataDirectory();

}  // namespace quarn
