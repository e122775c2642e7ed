// Guards the hosted fetch against a local HTTPS server: pin, scheme, TLS, digest, unpacking, cache.
#include "banks/hosted_bank.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "banks/bank_files.h"
#include "banks/runtime_bank.h"
#include "platform/https_download.h"
#include "tests/banks/support/https_test_server.h"
#include "tests/banks/support/sound_pack.h"
#include "tests/platform/support/zip_builder.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using fixtures::buildZip;
using fixtures::ZipEntry;
using fixtures::ZipEntryKind;

// The UTF-8 bytes of the single character U+2026, which the mismatch message puts after the first
// 16 digits of the digest.
const std::string kEllipsis = "\xE2\x80\xA6";
// Well formed, so it gets past the pin check; used where no download is ever compared with it.
const std::string kUnusedPin(64, 'a');

std::string digest(const std::vector<uint8_t>& bytes) {
  return sha256Hex(bytes.data(), bytes.size());
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload a missing folder yields an empty range and no exception, so an
  // empty result means "nothing there" whether or not the folder exists. The sort is needed
  // because directory order is unspecified.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps an environment variable as it was before the test.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : variable(name) {
    // getenv returns null for an unset variable, which leaves `saved` empty; that differs from a
    // variable set to an empty string. The value is copied because a later setenv can invalidate
    // the pointer.
    if (const char* value = std::getenv(name)) {
      saved = value;
    }
  }
  ~SavedEnv() {
    if (saved) {
      setenv(variable, saved->c_str(), 1);
    } else {
      unsetenv(variable);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the fixture passes string
  // literals.
  const char* variable;
  std::optional<std::string> saved;
};

// Gives each test its own temporary tree with a served folder, a folder that hostile archives aim
// at, and a private data home, so the cache starts empty and the user's real one is not touched.
class HostedBankTest : public ::testing::Test {
 protected:
  HostedBankTest() {
    fs::create_directories(dir / "docroot");
    fs::create_directories(dir / "outside");
    // The data folder is only named here, not created, so tests can check whether a call created
    // it.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  // Runs before the members are destroyed, so the next test does not inherit a trust file that
  // lived in this test's temporary folder.
  ~HostedBankTest() override { setHttpsTrustFileForTesting(""); }

  // Starts the local server and trusts its authority.
  fixtures::LocalHttpsServer& startServer(const std::string& certName = "127.0.0.1") {
    // Numbered by the servers started so far ("server-0", "server-1"), so a second server in one
    // test gets its own work folder.
    const std::string work = dir / ("server-" + std::to_string(servers.size()));
    fs::create_directories(work);
    // Held by pointer so that the returned reference stays valid when the vector grows; one test
    // still uses its first server after starting a second.
    servers.push_back(std::make_unique<fixtures::LocalHttpsServer>(work, dir / "docroot", certName));
    // Replaces the earlier trust file, so the newest server's authority is the one in force.
    setHttpsTrustFileForTesting(servers.back()->caFile());
    return *servers.back();
  }

  // Serves `bytes` as `name` and returns their digest.
  std::string serve(const std::string& name, const std::vector<uint8_t>& bytes) {
    fixtures::writeFile(dir / ("docroot/" + name), bytes);
    return digest(bytes);
  }

  // Spelled out here and not taken from hostedBankCacheRoot(), so that the tests can check that
  // function against it.
  std::string cacheRoot() const { return dir / "data/Quarn/banks"; }

  // Members are initialised before the constructor body runs, so the old value is read before the
  // body changes the variable. Destruction goes in reverse: servers, then the temporary folder,
  // then the environment.
  SavedEnv savedDataHome{"XDG_DATA_HOME"};
  SavedEnv savedHome{"HOME"};
  test::TempDir dir;
  std::vector<std::unique_ptr<fixtures::LocalHttpsServer>> servers;
};

TEST_F(HostedBankTest, PinsOtherThan64HexDigitsFailBeforeAnyFileAccess) {
  // The pin becomes a folder name under the cache root, so its form matters as much as its value.
  // Three of these are exactly 64 characters long and would pass a length check alone:
  // "../../../../outside" has 19 characters and 45 more make 64, another ends in a slash, and one
  // has a NUL in the middle (32 + 1 + 31). The last has 64 characters too, but "g" is not a hex
  // digit.
  const std::string pins[] = {std::string(63, 'a'),
                              std::string(65, 'a'),
                              "",
                              "../../../../outside" + std::string(45, 'a'),
                              std::string(63, 'a') + "/",
                              std::string(32, 'a') + std::string(1, '\0') + std::string(31, 'a'),
                              std::string(63, 'a') + "g"};
  for (const std::string& pin : pins) {
    SCOPED_TRACE(pin);
    // Both outputs start with old text, to show that a failure clears the folder and replaces the
    // error.
    std::string folder = "stale";
    std::string error = "stale";
    EXPECT_FALSE(fetchHostedBank("https://127.0.0.1:1/bank.zip", pin, folder, error));
    EXPECT_EQ(error, "a hosted bank must pin a 64-hex sha256");
    EXPECT_EQ(folder, "");
  }
  EXPECT_FALSE(fs::exists(dir / "data")) << "the cache root is not even created";
}

TEST_F(HostedBankTest, RefusesAddressesThatAreNotHttps) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:1/bank.zip", "hosted banks must be served over https"},
      {"ftp://127.0.0.1:1/bank.zip", "hosted banks must be served over https"},
      {"file:///bank.zip", "hosted banks must be served over https"},
      {"not a url", "hosted bank url is not a valid URL"},
      {"127.0.0.1/bank.zip", "hosted bank url is not a valid URL"},
      {"", "hosted bank url is not a valid URL"},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    std::string folder;
    std::string error;
    EXPECT_FALSE(fetchHostedBank(url, kUnusedPin, folder, error));
    EXPECT_EQ(error, message);
  }
  EXPECT_EQ(namesIn(cacheRoot()), std::vector<std::string>{});
}

TEST_F(HostedBankTest, CacheRootFollowsTheDataHome) {
  EXPECT_EQ(hostedBankCacheRoot(), cacheRoot());
  // The lookup creates the folder as a side effect; nothing in this test made it beforehand.
  EXPECT_TRUE(fs::is_directory(cacheRoot()));

  // Without XDG_DATA_HOME the root moves to .local/share under HOME. The fixture's SavedEnv
  // members put both variables back.
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(hostedBankCacheRoot(), (dir / "home/.local/share/Quarn/banks").string());
  EXPECT_TRUE(fs::is_directory(dir / "home/.local/share/Quarn/banks"));

  // A regular file in the place of a parent folder makes creation fail for every user, root
  // included, which a permission bit would not.
  fixtures::writeFile(dir / "blocker", std::string("a file where a folder should be"));
  setenv("XDG_DATA_HOME", (dir / "blocker").c_str(), 1);
  // An empty string is how the lookup reports failure; the fetch below turns it into a message.
  EXPECT_EQ(hostedBankCacheRoot(), "");
  std::string folder;
  std::string error;
  EXPECT_FALSE(fetchHostedBank("https://127.0.0.1:1/bank.zip", kUnusedPin, folder, error));
  EXPECT_EQ(error, "cannot create the bank cache directory");
}

TEST_F(HostedBankTest, CachedFolderIsReturnedWithoutNetworkOrChecks) {
  // An empty folder with the pin as its name is enough for a hit. The lookup comes before the URL
  // is examined, so even "not a url" succeeds, and nothing inside the folder is checked. A
  // half-filled folder under that name would therefore be returned as a cached bank.
  fs::create_directories(cacheRoot() + "/" + kUnusedPin);
  for (const char* url :
       {"https://127.0.0.1:1/unreachable.zip", "http://127.0.0.1:1/plain.zip", "not a url"}) {
    SCOPED_TRACE(url);
    std::string folder;
    std::string error = "stale";
    EXPECT_TRUE(fetchHostedBank(url, kUnusedPin, folder, error));
    EXPECT_EQ(folder, cacheRoot() + "/" + kUnusedPin);
    EXPECT_EQ(error, "");
  }
}

TEST_F(HostedBankTest, FetchedBankLoadsAndLaterFetchesUseTheCache) {
  auto& server = startServer();
  const std::vector<fixtures::PackFile> pack = fixtures::demoPack();
  // The pin is the digest of the zip itself, not of the files in it, and it also names the cache
  // folder.
  const std::string pin = serve("demo.zip", buildZip(fixtures::zipEntries("demo/", pack)));

  std::string folder;
  std::string error;
  ASSERT_TRUE(fetchHostedBank(server.httpsUrl("demo.zip"), pin, folder, error)) << error;
  EXPECT_EQ(folder, cacheRoot() + "/" + pin);
  EXPECT_EQ(namesIn(cacheRoot()), std::vector<std::string>{pin}) << "no staging folder is left";
  // The archive's single "demo/" level is gone: the bank's files sit directly in the folder named
  // after the pin.
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"bank.json", "instruments", "presets", "samples"}));
  const RuntimeBankLoad load = loadRuntimeBank(folder, 0, "");
  EXPECT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
  EXPECT_EQ(load.bank.id, "demo");

  // The new content no longer matches the old pin, so a second download would fail; success below
  // can only come from the cache.
  serve("demo.zip", fixtures::bytesOf("the server's file has changed"));
  std::string again;
  ASSERT_TRUE(fetchHostedBank(server.httpsUrl("demo.zip"), pin, again, error)) << error;
  EXPECT_EQ(again, folder);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"https /demo.zip"})
      << "the second fetch used no network";
}

TEST_F(HostedBankTest, FindsTheBankFolderInsideTheArchive) {
  auto& server = startServer();
  const std::vector<fixtures::PackFile> pack = fixtures::demoPack();
  // Neither addition counts as a second candidate: the folder name starts with a dot, and README
  // is not a folder. The "demo/" level is still stripped.
  std::vector<ZipEntry> withHidden = fixtures::zipEntries("demo/", pack);
  withHidden.push_back({".meta/notes.txt", ZipEntryKind::kFile, "hidden"});
  withHidden.push_back({"README", ZipEntryKind::kFile, "a plain file is not a folder"});
  // An archive entry may share its name with the downloaded file, so the two must not overwrite
  // each other while unpacking.
  std::vector<ZipEntry> withOwnZip = fixtures::zipEntries("", pack);
  withOwnZip.push_back({"bank.zip", ZipEntryKind::kFile, "an entry named like the download"});
  // With two visible folders there is no single one to unwrap. The fetch still succeeds and keeps
  // both, and the loader then finds no bank.json at the top.
  std::vector<ZipEntry> twoFolders = fixtures::zipEntries("one/", pack);
  twoFolders.push_back({"two/", ZipEntryKind::kFolder, ""});

  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string path;  // what the URL asks the server for
    std::vector<std::string> top;
    bool loads;
  };
  const std::vector<std::string> bankTop = {"bank.json", "instruments", "presets", "samples"};
  const std::vector<Case> cases = {
      {"one folder holding the bank", fixtures::zipEntries("demo/", pack), "one.zip", bankTop, true},
      {"bank.json at the top", fixtures::zipEntries("", pack), "top.zip", bankTop, true},
      {"a hidden folder and a file beside the bank folder", withHidden, "hidden.zip", bankTop, true},
      {"an entry named bank.zip",
       withOwnZip,
       "own.zip",
       {"bank.json", "bank.zip", "instruments", "presets", "samples"},
       true},
      {"two folders stay side by side", twoFolders, "two.zip", {"one", "two"}, false},
      {"through an https redirect", fixtures::zipEntries("demo/", pack), "redirect-https/redirected.zip",
       bankTop, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the part after the last slash, so "redirect-https/redirected.zip" is stored as
    // "redirected.zip". For a path without a slash rfind gives npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    const std::string file = c.path.substr(c.path.rfind('/') + 1);
    const std::string pin = serve(file, buildZip(c.entries));
    std::string url = server.httpsUrl(c.path);
    url.replace(0, 5, "HTTPS");  // the scheme is compared without regard to case
    std::string folder;
    std::string error;
    ASSERT_TRUE(fetchHostedBank(url, pin, folder, error)) << error;
    EXPECT_EQ(namesIn(folder), c.top);
    const RuntimeBankLoad load = loadRuntimeBank(folder, 0, "");
    if (c.loads) {
      EXPECT_EQ(load.outcome, RuntimeBankOutcome::kOk) << load.error;
    } else {
      // The fetch does not judge whether the folder is a bank; that is left to the loader, which
      // reports it here.
      EXPECT_EQ(load.outcome, RuntimeBankOutcome::kBankMissing);
      EXPECT_EQ(load.error, "cannot read " + folder + "/bank.json");
    }
  }
  // Building the archive again gives the same bytes and so the same pin, which leads to that
  // case's cache folder. The content check tells the archive's own entry from the download of the
  // same name.
  EXPECT_EQ(fixtures::readFile(cacheRoot() + "/" + digest(buildZip(withOwnZip)) + "/bank.zip"),
            fixtures::bytesOf("an entry named like the download"));
  for (const std::string& name : namesIn(cacheRoot())) {
    EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;
  }
}

TEST_F(HostedBankTest, FailedFetchesLeaveNothingBehind) {
  auto& server = startServer();
  const std::vector<fixtures::PackFile> pack = fixtures::demoPack();
  const std::vector<uint8_t> good = buildZip(fixtures::zipEntries("demo/", pack));
  const std::string goodPin = serve("good.zip", good);
  // Upper-case digits pass the check for 64 hex digits, but the comparison with the lower-case
  // digest is exact, so this pin fails only after the download.
  std::string upperPin = goodPin;
  for (char& c : upperPin) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string outside = dir / "outside";
  // Appends the bad entries to a complete bank, so a refusal cannot be put down to missing files,
  // and valid entries come before the bad one that must be cleaned up after.
  auto hostile = [&](std::vector<ZipEntry> extra) {
    std::vector<ZipEntry> entries = fixtures::zipEntries("demo/", pack);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return buildZip(entries);
  };
  // A zip keeps its central directory at the end, so the first half alone has lost the index a
  // reader needs.
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));

  struct Case {
    const char* name;
    std::string path;
    std::string pin;
    std::string message;  // empty: any non-empty message
  };
  const std::string unreadable = "the downloaded archive is not a readable zip";
  // The serve calls run while this list is built, so every file is in place before the first
  // fetch. Each returns the digest of the damaged or hostile bytes themselves, so those cases pass
  // the digest check and must be stopped by the unpacking. A symlink is refused even when its
  // target stays inside the bank.
  const std::vector<Case> cases = {
      {"a pin of other bytes", "good.zip", std::string(64, '0'),
       "downloaded bytes hash to " + goodPin.substr(0, 16) + kEllipsis +
           " which does not match the pinned sha256"},
      {"the right digest in upper case", "good.zip", upperPin,
       "downloaded bytes hash to " + goodPin.substr(0, 16) + kEllipsis +
           " which does not match the pinned sha256"},
      {"a missing file", "missing.zip", goodPin, "HTTP 404"},
      {"a truncated archive", "truncated.zip", serve("truncated.zip", truncated), unreadable},
      {"not an archive", "text.zip", serve("text.zip", fixtures::bytesOf("just some text, not a zip")),
       unreadable},
      {"an empty download", "empty.zip", serve("empty.zip", {}), unreadable},
      {"a ../ entry", "dotdot.zip",
       serve("dotdot.zip", hostile({{"../outside/evil.txt", ZipEntryKind::kFile, "x"}})), unreadable},
      {"a .. segment deeper down", "deep.zip",
       serve("deep.zip", hostile({{"demo/../../../outside/evil.txt", ZipEntryKind::kFile, "x"}})),
       unreadable},
      {"an absolute path", "absolute.zip",
       serve("absolute.zip", hostile({{outside + "/evil.txt", ZipEntryKind::kFile, "x"}})), unreadable},
      {"a symlink out and a file through it", "symlink.zip",
       serve("symlink.zip", hostile({{"demo/out", ZipEntryKind::kSymlink, outside},
                                     {"demo/out/evil.txt", ZipEntryKind::kFile, "x"}})),
       unreadable},
      {"a relative symlink out", "relative.zip",
       serve("relative.zip", hostile({{"demo/up", ZipEntryKind::kSymlink, "../../../outside"}})), unreadable},
      {"a symlink inside the bank", "inside.zip",
       serve("inside.zip", hostile({{"demo/alias.json", ZipEntryKind::kSymlink, "bank.json"}})), unreadable},
      {"a body shorter than announced", "short/good.zip", goodPin, ""},
      {"a redirect to plain http", "redirect-http/good.zip", goodPin, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = "stale";
    std::string error;
    EXPECT_FALSE(fetchHostedBank(server.httpsUrl(c.path), c.pin, folder, error));
    EXPECT_EQ(folder, "");
    if (c.message.empty()) {
      EXPECT_FALSE(error.empty());
      // Where the wording is left open, the error must still be a single line.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, c.message);
    }
    // Checked after each case and not once at the end, so that leftovers are reported under the
    // case that made them.
    EXPECT_EQ(namesIn(cacheRoot()), std::vector<std::string>{});
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{});
  }
  for (const std::string& request : server.requests()) {
    // rfind with position 0 looks only at the start, so a result of 0 means the entry begins with
    // "https ".
    EXPECT_EQ(request.rfind("https ", 0), 0u) << "the plain listener was reached: " << request;
  }
}

TEST_F(HostedBankTest, CertificateAndHostAreVerified) {
  auto& trusted = startServer();
  const std::string pin = serve("good.zip", buildZip(fixtures::zipEntries("demo/", fixtures::demoPack())));
  // Drops the trust that startServer set up, so the server's certificate now comes from an unknown
  // authority although the file and pin are right.
  setHttpsTrustFileForTesting("");
  std::string folder;
  std::string error;
  EXPECT_FALSE(fetchHostedBank(trusted.httpsUrl("good.zip"), pin, folder, error)) << "an unknown authority";
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(trusted.requests(), std::vector<std::string>{})
      << "no request is sent over an unverified connection";

  // Starting this server also trusts its authority, which leaves the name in the certificate as
  // the only reason to refuse it. It shares the docroot, so good.zip and its pin still fit.
  auto& misnamed = startServer("bank-server.invalid");
  EXPECT_FALSE(fetchHostedBank(misnamed.httpsUrl("good.zip"), pin, folder, error))
      << "a certificate for another host";
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(misnamed.requests(), std::vector<std::string>{});
  EXPECT_EQ(namesIn(cacheRoot()), std::vector<std::string>{});
}

TEST_F(HostedBankTest, DownloadStreamsTheBodyIntoANewFile) {
  auto& server = startServer();
  std::vector<uint8_t> body(300000);
  for (size_t i = 0; i < body.size(); ++i) {
    // i * 7 alone repeats every 256 bytes. Adding i >> 9 shifts each 512-byte block by one (byte 0
    // is 0, byte 512 is 1), so a neighbouring block lost or written twice changes the content.
    body[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  }
  const std::string pin = serve("big.bin", body);

  const HttpsDownload ok = downloadHttpsToFile(server.httpsUrl("big.bin"), dir / "big.bin");
  EXPECT_EQ(ok.status, HttpsDownloadStatus::kOk) << ok.error;
  EXPECT_EQ(ok.httpStatus, 200);
  EXPECT_EQ(ok.bytes, body.size());
  EXPECT_EQ(ok.sha256Hex, pin);
  EXPECT_EQ(fixtures::readFile(dir / "big.bin"), body);

  // Same target path as before, and that file now exists.
  const HttpsDownload existing = downloadHttpsToFile(server.httpsUrl("big.bin"), dir / "big.bin");
  EXPECT_EQ(existing.status, HttpsDownloadStatus::kFileError) << "an existing file is never overwritten";

  const HttpsDownload missing = downloadHttpsToFile(server.httpsUrl("nothing.bin"), dir / "404.bin");
  EXPECT_EQ(missing.status, HttpsDownloadStatus::kHttpStatus);
  EXPECT_EQ(missing.httpStatus, 404);
  // The same text that fetchHostedBank returned for a missing file in the failure cases.
  EXPECT_EQ(missing.error, "HTTP 404");
  EXPECT_EQ(fixtures::readFile(dir / "404.bin"), std::vector<uint8_t>{}) << "an error page is not stored";
}

// Needs no server or data home, hence a plain TEST. The failed call must still clear the old path.
TEST(FolderPicker, ThisBuildHasNone) {
  std::string path = "stale";
  std::string error;
  EXPECT_FALSE(pickBankFolder(path, error));
  EXPECT_EQ(path, "");
  EXPECT_EQ(error, "this build has no folder picker");
}

}  // namespace
}  // namespace quarn
