// Hosted banks: ZIP archives served over HTTPS and pinned by their SHA-256,
// unpacked into a per-user cache folder named by the pin; and the folder
// picker, which this build does not have. These block the calling thread for
// the whole download (up to 300 seconds) and never run on the audio thread.
#pragma once

#include <string>

#include "platform/https_download.h"

namespace quarn {

// The cache root, $XDG_DATA_HOME/Quarn/banks (by default
// ~/.local/share/Quarn/banks), created when missing. Empty when it cannot be
// determined or created.
std::string hostedBankCacheRoot();

// [any thread] True for exactly 64 characters 0-9 and a-f, the form computed
// digests take: the only texts a saved bank reference may name a cache folder by.
bool isBankPin(const std::string& text);

// Fetches the bank at `url`, an https address of a ZIP archive whose SHA-256
// is `pin` (64 hexadecimal characters). When the cache already holds a folder
// for the pin it is returned without any network access. Otherwise the archive
// is downloaded into a staging folder beside it while being hashed, checked
// against the pin, unpacked with secure extraction and moved into place. True
// with `bankFolder` set; false with a one-line `error`. Both are emptied first.
// With a `progress` hook the download reports its counts to it and can be
// cancelled by it (see downloadHttpsToFile). [main thread, or a worker thread
// that owns every argument]
bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& bankFolder,
                     std::string& error, const HttpsProgress* progress = nullptr);

// The folder picker: this build has none, so it always answers false with an
// empty `path` and the error "this build has no folder picker". [main thread]
bool pickBankFolder(std::string& path, std::string& error);

}  // namespace quarn
