// Guards the kernel trace file: its S, B and E lines, opened once per process from QUARN_KERNEL_TRACE.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/kernel_engine.h"
#include "kernel/kernel_abi.h"
#include "tests/engine/fake_kernel.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

using test::fakeKernel;
using test::KernelCall;

// Runs two engines against the fake kernel with tracing switched on, then compares the whole trace
// file with the expected text. The first engine runs at the kernel's own rate and splits one block
// into two chunks; the second runs at a converted rate. Trace lines name their engine by address,
// so both engines stay alive until the comparison is done, which keeps the two addresses distinct.
std::string pointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// One test only: the trace is opened at its first use in the process.
TEST(KernelTrace, SetupBlockAndEventLinesReachTheFile) {
  const test::TempDir folder;
  const std::string path = (folder / "kernel.trace").string();
  // Has to come before the first engine exists, since a trace that is already open would not take
  // up a new path.
  ASSERT_EQ(setenv("QUARN_KERNEL_TRACE", path.c_str(), 1), 0);

  fakeKernel().reset();
  fakeKernel().pushStatus = [](const KernelCall& call) {
    return call.data == kernel_abi::kNoteChannelWord + 99 ? 2.0 : 0.0;
  };
  auto engine = std::make_unique<KernelEngine>();
  ASSERT_TRUE(engine->setup(48000, 256));
  engine->setParamValue(2, 0.5);
  engine->pushParamNormalized(1, 0.25, 0);
  // Frame 130 falls in the second 128-frame chunk, so its E line follows off=128 and shows frame
  // 130 - 128 = 2; the note-off at 131 shows 3.
  engine->pushNoteOn(60, 0.5, 130, 0, 0);
  engine->pushNoteOff(99, 131, 0, 0);
  engine->processBlock(nullptr, 0, nullptr, 0, 256);

  auto converted = std::make_unique<KernelEngine>();
  // The fake refuses rates above 48640, so this engine runs its kernel at 48000 and 64 host frames
  // become a chunk of 32.
  ASSERT_TRUE(converted->setup(96000, 64));
  converted->processBlock(nullptr, 0, nullptr, 0, 64);

  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const std::string a = pointerText(engine.get());
  const std::string b = pointerText(converted.get());
  // events=3 counts the queued parameter and the two notes, not the republished value, and blk
  // runs on across engines.
  EXPECT_EQ(text.str(), "S this=" + a +
                            " rate=48000 kernelRate=48000 handle=1\n"
                            "B this=" +
                            a +
                            " blk=1 off=0 chunk=128 frames=256 events=3\n"
                            "E this=" +
                            a +
                            " blk=1 frame=0 kind=1 a=2 value=0.5 src=republish status=0\n"
                            "E this=" +
                            a +
                            " blk=1 frame=0 kind=1 a=1 value=0.25 src=queue status=0\n"
                            "B this=" +
                            a +
                            " blk=1 off=128 chunk=128 frames=256 events=3\n"
                            "E this=" +
                            a +
                            " blk=1 frame=2 kind=2 a=60 value=0.5 src=queue status=0\n"
                            "E this=" +
                            a +
                            " blk=1 frame=3 kind=3 a=99 value=0 src=queue status=2\n"
                            "S this=" +
                            b +
                            " rate=96000 kernelRate=48000 handle=2\n"
                            "B this=" +
                            b + " blk=2 off=0 chunk=32 frames=64 events=0\n");

  engine.reset();
  converted.reset();
}

}  // namespace
}  // namespace quarn
