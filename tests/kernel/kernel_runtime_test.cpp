// Guards the runtime's trap reports, pending errors, poisoning, callback re-entry, pins and hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kernel_runtime.h"
#include "kernel/kernel_table.h"
#include "kernel/kernel_test_hooks.h"
#include "kernel/quarn_kernel.h"
#include "kernel_test_support.h"

namespace quarn::kernel_testing {
namespace {

// Writes every report to stderr as "REPORT <hex> END" so that death tests can match its
// exact bytes.
int hexSink(void*, const uint8_t* report, size_t length, uint64_t) {
  // A report holds control bytes and free text that a regular expression could misread. Hex digits
  // have no such meaning, so the whole line can be matched as it stands.
  const std::string line =
      "REPORT " + hexOf(std::string_view(reinterpret_cast<const char*>(report), length)) + " END\n";
  // gtest matches a death test against the child's stderr, and stderr is not fully buffered, so
  // the line is out before the process aborts.
  std::fputs(line.c_str(), stderr);
  return 0;
}

// Builds the expected report: 0x01, message, 0x1f, code, 0x1f, entry. The framing takes three
// bytes, so an empty message with a six-character code and no entry gives nine bytes. An empty
// entry still leaves the second 0x1f in place.
std::string report(std::string_view message, std::string_view code, std::string_view entry) {
  std::string bytes = "\x01";
  bytes.append(message).append("\x1f").append(code).append("\x1f").append(entry);
  return bytes;
}

// The pattern is not anchored, so other stderr output around the report does not matter. The words
// REPORT and END fix both ends of the bytes, so a report that is longer or shorter than expected
// fails to match.
std::string reportPattern(std::string_view bytes) {
  return "REPORT " + hexOf(bytes) + " END";
}

// Traps with gProbeMessage from inside the operation named gProbeEntry.
std::string gProbeMessage;
// Null makes trappingProbe return at once. The tests set this name and the message in the child
// process, before they install the probe.
const char* gProbeEntry = nullptr;
// Receives the name of the operation being entered and compares its characters, not the pointer,
// because equal names may sit at different addresses.
void trappingProbe(const char* entryName) {
  if (gProbeEntry != nullptr && std::strcmp(entryName, gProbeEntry) == 0) {
    // Data and length go separately, so the empty-message case is a length of zero and not a
    // missing message.
    mlr_trap_len(gProbeMessage.data(), gProbeMessage.size());
  }
}

class KernelRuntimeDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for each death statement. Each child therefore
  // starts with a kernel that no earlier test has initialised, poisoned or filled with hooks,
  // which several tests below depend on.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Starts the kernel with the hex sink and one live instance.
  static uint32_t start() {
    // The sink goes in before freshInstance calls runtime_init, so a trap during initialisation
    // would be reported too. When start() returns, create is the last operation entered, and a
    // trap raised outside any later operation names it.
    QUARN_KERNEL_FN(set_panic_sink)(hexSink, nullptr);
    return freshInstance();
  }
};

// The leading text of a message selects its code, and the entry is the operation in which the
// probe trapped. Each child calls abi_version and then process, so a row for process also shows
// that the probe lets the other operation through.
TEST_F(KernelRuntimeDeathTest, TrapInsideAnOperationReportsMessageCodeAndEntry) {
  struct Case {
    const char* name;
    std::string message;
    const char* entry;
    std::string expected;
  };
  const std::string process = QUARN_KERNEL_NAME(process);
  const std::string abiVersion = QUARN_KERNEL_NAME(abi_version);
  // The literals are split after \x01 because a hex escape would swallow a following hex digit
  // such as the f of field. The length 14 is 3 + 1 + 5 + 1 + 4. Separator bytes inside a plain
  // message turn into spaces so that they cannot pass for framing, but a message that starts with
  // 0x01 counts as finished and keeps its own code and entry. "Uncaught" without the space falls
  // through to ML4019.
  const Case cases[] = {
      {"out of memory in process", "morlac: out of memory\n", QUARN_KERNEL_NAME(process),
       report("morlac: out of memory\n", "ML4017", process)},
      {"separators become spaces",
       std::string("bad\x01"
                   "field\x1fhere",
                   14),
       QUARN_KERNEL_NAME(abi_version), report("bad field here", "ML4019", abiVersion)},
      {"empty message", "", QUARN_KERNEL_NAME(abi_version), report("", "ML4019", abiVersion)},
      {"uncaught", "Uncaught x\n", QUARN_KERNEL_NAME(abi_version),
       report("Uncaught x\n", "ML4013", abiVersion)},
      {"no space after Uncaught", "Uncaught", QUARN_KERNEL_NAME(abi_version),
       report("Uncaught", "ML4019", abiVersion)},
      {"range error", "morlac: RangeError: r", QUARN_KERNEL_NAME(abi_version),
       report("morlac: RangeError: r", "ML4014", abiVersion)},
      {"type error", "morlac: TypeError: t", QUARN_KERNEL_NAME(abi_version),
       report("morlac: TypeError: t", "ML4015", abiVersion)},
      {"syntax error", "morlac: SyntaxError: s", QUARN_KERNEL_NAME(abi_version),
       report("morlac: SyntaxError: s", "ML4016", abiVersion)},
      {"out of memory prefix", "morlac: out of memory!", QUARN_KERNEL_NAME(abi_version),
       report("morlac: out of memory!", "ML4017", abiVersion)},
      {"internal error", "morlac: internal error: i", QUARN_KERNEL_NAME(abi_version),
       report("morlac: internal error: i", "ML4018", abiVersion)},
      {"library callback", "morlac: library callback c", QUARN_KERNEL_NAME(abi_version),
       report("morlac: library callback c", "ML4025", abiVersion)},
      {"library entry", "morlac: library entry e", QUARN_KERNEL_NAME(abi_version),
       report("morlac: library entry e", "ML4026", abiVersion)},
      {"finished report",
       "\x01"
       "done\x1fML4999\x1fsomewhere",
       QUARN_KERNEL_NAME(abi_version),
       "\x01"
       "done\x1fML4999\x1fsomewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A trap ends the process, so every row needs a child of its own. If nothing traps, _Exit(0)
    // ends the child normally and the signal check fails.
    EXPECT_EXIT(
        {
          const uint32_t handle = start();
          gProbeMessage = c.message;
          gProbeEntry = c.entry;
          kernel_test::setEntryProbe(trappingProbe);
          QUARN_KERNEL_FN(abi_version)();
          QUARN_KERNEL_FN(process)(handle, 128);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), reportPattern(c.expected));
  }
}

// There are two limits. A plain message gives way to the framing, code and entry within 2048
// bytes: 3 framing bytes, 6 for the code, and for a 20-character entry that leaves 2019 bytes of
// message. A formatted message is cut earlier, to 511 bytes. Its prefix "morlac: TypeError: "
// takes 19 of them, so 492 letters remain, and the prefix still selects ML4015.
TEST_F(KernelRuntimeDeathTest, LongMessagesAreCutToFitTheReport) {
  const std::string entry = QUARN_KERNEL_NAME(abi_version);
  // Plain messages: the report is cut at 2048 bytes and still ends with code and entry.
  EXPECT_EXIT(
      {
        start();
        gProbeMessage = std::string(5000, 'A');
        gProbeEntry = QUARN_KERNEL_NAME(abi_version);
        kernel_test::setEntryProbe(trappingProbe);
        QUARN_KERNEL_FN(abi_version)();
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report(std::string(2048 - 3 - 6 - entry.size(), 'A'), "ML4019", entry)));
  // Formatted messages: cut to 511 bytes first.
  EXPECT_EXIT(
      {
        start();
        QUARN_KERNEL_FN(abi_version)();
        const std::string text(5000, 'B');
        mlr_trapf("morlac: TypeError: %s", text.c_str());
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report("morlac: TypeError: " + std::string(511 - 19, 'B'), "ML4015", entry)));
}

using SmallTable = KernelTable<int32_t, 4>;

// A table of length 4 accepts indexes 0 to 3, so 4 is the first one refused. The abi_version call
// beforehand makes it the last operation entered; without it the report would name create.
TEST_F(KernelRuntimeDeathTest, TableReadOutsideItsLengthIsARangeError) {
  EXPECT_EXIT(
      {
        start();
        QUARN_KERNEL_FN(abi_version)();
        SmallTable table{};
        std::printf("%d\n", table.at(4));
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report("morlac: RangeError: typed array index 4 out of bounds (length 4)\n", "ML4014",
                           QUARN_KERNEL_NAME(abi_version))));
}

// Raising an error does not trap by itself. The error stays pending until the next checking
// operation, here abi_version, turns it into an "Uncaught" trap, so the report names that
// operation and not the place of the raise.
TEST_F(KernelRuntimeDeathTest, PendingErrorBecomesAnUncaughtTrap) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string expected;
  };
  const std::string entry = QUARN_KERNEL_NAME(abi_version);
  // The report keeps 1013 of these 2000 characters. With the 9 bytes of "Uncaught " and the
  // newline, the message comes to 1023 bytes.
  const std::string longText(2000, 'x');
  // This text is already framed, so it must come out unchanged, with "elsewhere" as its entry and
  // no second "Uncaught" in front.
  std::string finished = report("Uncaught done\n", "ML4013", "elsewhere");
  // The leading 0x01 alone marks this text as finished, although it has no code or entry. Its 1501
  // bytes are cut to the first 1024, which is the 0x01 and 1023 letters.
  std::string longFinished = "\x01" + std::string(1500, 'f');
  const Case cases[] = {
      {"number", [] { mlr_raise_number(42); }, report("Uncaught 42\n", "ML4013", entry)},
      {"fraction", [] { mlr_raise_number(-0.125); }, report("Uncaught -0.125\n", "ML4013", entry)},
      {"boolean", [] { mlr_raise_boolean(true); }, report("Uncaught true\n", "ML4013", entry)},
      {"text", [] { mlr_raise_text("boom", 4); }, report("Uncaught boom\n", "ML4013", entry)},
      {"error object", [] { mlr_raise_error_object("RangeError: bad", 15); },
       report("Uncaught RangeError: bad\n", "ML4013", entry)},
      {"other object", [] { mlr_raise_object(); }, report("Uncaught [object]\n", "ML4013", entry)},
      {"no value", [] { mlr_raise_no_value(); }, report("Uncaught (no exception)\n", "ML4013", entry)},
      {"long text", [&] { mlr_raise_text(longText.data(), longText.size()); },
       report("Uncaught " + std::string(1013, 'x') + "\n", "ML4013", entry)},
      {"finished report", [&] { mlr_raise_text(finished.data(), finished.size()); }, finished},
      {"long finished report", [&] { mlr_raise_error_object(longFinished.data(), longFinished.size()); },
       longFinished.substr(0, 1024)},
      {"collect leaves it pending",
       [] {
         // collect is entered while the error is pending and must neither trap nor drop it. The
         // expected entry is therefore abi_version, the operation called after it.
         mlr_raise_boolean(false);
         QUARN_KERNEL_FN(collect)();
       },
       report("Uncaught false\n", "ML4013", entry)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          start();
          c.raise();
          QUARN_KERNEL_FN(abi_version)();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), reportPattern(c.expected));
  }
}

int gSinkCalls = 0;
// Records the report, then calls the next operation instead of returning.
int sinkCallingOn(void*, const uint8_t*, size_t, uint64_t) {
  // A second call means that the trapped runtime reported again. This path exits with 0, so the
  // test fails on the exit status as well as on the text.
  if (++gSinkCalls > 1) {
    std::fputs("SINK CALLED AGAIN\n", stderr);
    std::_Exit(0);
  }
  std::fputs("SINK CALLED ONCE\n", stderr);
  // The runtime is already poisoned here, so this call has to abort the process. The line printed
  // after it shows up only if the operation returned.
  QUARN_KERNEL_FN(abi_version)();
  std::fputs("OPERATION RETURNED\n", stderr);
  std::_Exit(0);
}

// The anchored pattern allows exactly one line on stderr, so both a second report and an operation
// that returned would break it.
TEST_F(KernelRuntimeDeathTest, PoisonedRuntimeEndsTheProcessWithoutAnotherReport) {
  EXPECT_EXIT(
      {
        QUARN_KERNEL_FN(set_panic_sink)(sinkCallingOn, nullptr);
        freshInstance();
        mlr_trap(kOutOfMemoryMessage);
      },
      ::testing::KilledBySignal(SIGABRT), "^SINK CALLED ONCE\n$");
}

// start() has to run before the HostCallbackScope exists, because runtime_init and create would
// otherwise meet the guard themselves. For process the name appears twice in the report: in the
// message and as the entry already recorded.
TEST_F(KernelRuntimeDeathTest, EntryFromAHostCallbackTraps) {
  const std::string process = QUARN_KERNEL_NAME(process);
  EXPECT_EXIT(
      {
        const uint32_t handle = start();
        kernel_test::HostCallbackScope callback;
        QUARN_KERNEL_FN(process)(handle, 128);
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report("morlac: library entry '" + process + "' invoked from a host callback\n", "ML4026",
                           process)));
  // set_panic_sink applies the same guard but records no entry: the report names the
  // last operation entered.
  EXPECT_EXIT(
      {
        start();
        kernel_test::HostCallbackScope callback;
        QUARN_KERNEL_FN(set_panic_sink)(hexSink, nullptr);
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report(std::string("morlac: library entry '") + QUARN_KERNEL_NAME(set_panic_sink) +
                               "' invoked from a host callback\n",
                           "ML4026", QUARN_KERNEL_NAME(create))));
}

// No operation has been entered when the trap comes, so the entry is empty and the report ends
// with its second separator.
TEST_F(KernelRuntimeDeathTest, SinkSetBeforeInitRecordsNoEntry) {
  EXPECT_EXIT(
      {
        QUARN_KERNEL_FN(set_panic_sink)(hexSink, nullptr);
        mlr_trap("morlac: internal error: early\n");
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report("morlac: internal error: early\n", "ML4018", "")));
}

template <size_t I>
void numberedHook() {}

// Registers the first count of the numbered hooks. count must not exceed the length of the index
// sequence, since it indexes hooks. Two calls with the same count pass the same addresses.
template <size_t... I>
void registerHooks(std::index_sequence<I...>, size_t count) {
  void (*const hooks[])() = {numberedHook<I>...};
  for (size_t i = 0; i < count; ++i) {
    mlr_library_register_reset_hook(hooks[i]);
  }
}

// room is what other registrations have left free. The second call repeats known hooks and must
// use none of it. In the third call the first room hooks are known again and only the last one is
// new, so that one overflows. "ROOM USED" in front of the report proves that the earlier calls did
// not trap.
TEST_F(KernelRuntimeDeathTest, ThirtyThirdDistinctResetHookTraps) {
  EXPECT_EXIT(
      {
        start();
        const size_t room = kResetHookCapacity - kernel_test::resetHookCount();
        registerHooks(std::make_index_sequence<kResetHookCapacity>(), room);
        registerHooks(std::make_index_sequence<kResetHookCapacity>(),
                      room);  // the same hooks again: no room used
        std::fputs("ROOM USED\n", stderr);
        registerHooks(std::make_index_sequence<kResetHookCapacity>(), room + 1);
      },
      ::testing::KilledBySignal(SIGABRT),
      "ROOM USED\n" +
          reportPattern(report(kResetRegistryOverflowMessage, "ML4018", QUARN_KERNEL_NAME(create))));
}

// The first child installs the sink directly and not through start(), because runtime_init must
// not have run before allocations begin to fail.
TEST_F(KernelRuntimeDeathTest, AllocationFailureInInitAndCreateTraps) {
  EXPECT_EXIT(
      {
        QUARN_KERNEL_FN(set_panic_sink)(hexSink, nullptr);
        kernel_test::setAllocationFailure(true);
        QUARN_KERNEL_FN(runtime_init)();
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report(kOutOfMemoryMessage, "ML4017", QUARN_KERNEL_NAME(runtime_init))));
  // Here initialisation and one create succeed first, so the failure belongs to the second create
  // alone.
  EXPECT_EXIT(
      {
        start();
        kernel_test::setAllocationFailure(true);
        QUARN_KERNEL_FN(create)(128, 0, 0, 48000);
      },
      ::testing::KilledBySignal(SIGABRT),
      reportPattern(report(kOutOfMemoryMessage, "ML4017", QUARN_KERNEL_NAME(create))));
}

// collect is the first operation in this process and fixes the threshold at 77. The later value 5
// must have no effect, even through runtime_init. Exit codes 3 and 4 tell the two outcomes apart,
// and neither is the 0 of an ordinary exit.
TEST_F(KernelRuntimeDeathTest, CycleThresholdIsReadOnce) {
  EXPECT_EXIT(
      {
        setenv("MLR_CYCLE_THRESHOLD", "77", 1);
        QUARN_KERNEL_FN(collect)();
        setenv("MLR_CYCLE_THRESHOLD", "5", 1);
        QUARN_KERNEL_FN(runtime_init)();
        std::_Exit(kernel_test::cycleThreshold() == 77 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

// Whatever is not entirely a positive integer in range gives the default 256. A leading space or a
// trailing letter spoils the text, and 99999999999 is larger than a 32-bit int can hold.
TEST(KernelRuntime, CycleThresholdAcceptsOnlyPositiveIntegers) {
  const struct {
    const char* text;
    int threshold;
  } cases[] = {{nullptr, 256}, {"", 256},    {"abc", 256},         {"0", 256}, {"-5", 256},
               {"12x", 256},   {" 12", 256}, {"99999999999", 256}, {"1", 1},   {"1000", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    EXPECT_EQ(parseCycleThreshold(c.text), c.threshold);
  }
}

// Taking a view pins one object, which stays pinned until an operation that clears pins is
// entered. collect, abi_version and runtime_init each clear them; set_panic_sink does not.
TEST(KernelRuntime, PinsLastUntilTheNextClearingEntry) {
  freshInstance();
  float* data = nullptr;
  size_t length = 0;
  QUARN_KERNEL_FN(input_view)(1, &data, &length);
  EXPECT_EQ(kernel_test::pinnedCount(), 1u);
  QUARN_KERNEL_FN(set_panic_sink)(nullptr, nullptr);
  EXPECT_EQ(kernel_test::pinnedCount(), 1u) << "set_panic_sink releases nothing";
  QUARN_KERNEL_FN(collect)();
  EXPECT_EQ(kernel_test::pinnedCount(), 0u);
  QUARN_KERNEL_FN(output_view)(1, &data, &length);
  EXPECT_EQ(kernel_test::pinnedCount(), 1u);
  QUARN_KERNEL_FN(abi_version)();
  EXPECT_EQ(kernel_test::pinnedCount(), 0u);

  // The list doubles from 16 entries.
  for (int i = 0; i < 40; ++i) {
    // The same pointer is pinned 40 times and every pin counts. The capacity goes from 16 to 32 to
    // 64, the first size that holds 40.
    mlr_pin(data, kPinArray);
  }
  EXPECT_EQ(kernel_test::pinnedCount(), 40u);
  EXPECT_EQ(kernel_test::pinCapacity(), 64u);
  QUARN_KERNEL_FN(runtime_init)();
  EXPECT_EQ(kernel_test::pinnedCount(), 0u);
}

// Shared by the two hooks below. Each adds its own number, so the contents show both how often and
// in which order they ran.
std::vector<int> gHookRuns;
void firstHook() {
  gHookRuns.push_back(1);
}
void secondHook() {
  gHookRuns.push_back(2);
}

// The registry may already hold other hooks, so the count is compared with its earlier value.
// Registering firstHook again adds no entry and does not move it behind secondHook.
TEST(KernelRuntime, ResetHooksRunOnceEachInRegistrationOrder) {
  QUARN_KERNEL_FN(runtime_init)();
  const size_t before = kernel_test::resetHookCount();
  mlr_library_register_reset_hook(firstHook);
  mlr_library_register_reset_hook(secondHook);
  mlr_library_register_reset_hook(firstHook);
  EXPECT_EQ(kernel_test::resetHookCount(), before + 2);
  // Clearing here leaves only the runs caused by the next runtime_init in the list.
  gHookRuns.clear();
  QUARN_KERNEL_FN(runtime_init)();
  EXPECT_EQ(gHookRuns, std::vector<int>({1, 2}));
}

}  // namespace
}  // namespace quarn::kernel_testing
