// Guards the 16 bytes of every interface ID: one wrong byte and a host never finds the interface.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "vst3/pluginterfaces/dependent.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/vst_attributes.h"
#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/pluginterfaces/vst_host_application.h"
#include "vst3/pluginterfaces/vst_message.h"
#include "vst3/pluginterfaces/vst_parameter_changes.h"
#include "vst3/pluginterfaces/vst_plug_view.h"
#include "vst3/pluginterfaces/vst_units.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Compares the ID of each listed interface with literals written out by hand, so that a mistake in
// a declaration cannot hide behind the code that encodes it. A row pairs the declared ID with its
// four words and with the expected bytes as hex text. One test checks the stored bytes, the bytes
// computed from the words in both layouts, and the words read back. Another looks for duplicates
// in the same table. The last runs one made-up ID through both layouts and back, which pins the
// conversion on its own.
struct IidCase {
  const char* name;
  // A reference binds without reading the ID, so the table does not depend on the order in which
  // static objects in other source files are initialised. The bytes are read once the tests run.
  const FUID& iid;
  // Typed separately from the declaration: the computed bytes come from these words and the stored
  // bytes from iid, and both must match the same text.
  uint32 words[4];
  const char* linuxBytes;    // the bytes on Linux and macOS
  // Null skips the COM comparison for that row; the other checks still apply.
  const char* windowsBytes;  // the COM layout of the same words, where known
};

// IPluginBase shows how the two texts relate. The first word 22888DDB is stored as 22 88 8D DB,
// and in the COM layout fully reversed as DB 8D 88 22. The second word 156E45AE is treated as two
// 16-bit halves, each reversed: 6E 15 AE 45. The last eight bytes are the same in both. A new
// interface needs a row here, or neither of the tests that walk the table will cover it.
const IidCase kIids[] = {
    {"FUnknown",
     FUnknown::iid,
     {0x00000000, 0x00000000, 0xC0000000, 0x00000046},
     "00 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 46",
     "00 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 46"},
    {"IPluginBase",
     IPluginBase::iid,
     {0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625},
     "22 88 8D DB 15 6E 45 AE 83 58 B3 48 08 19 06 25",
     "DB 8D 88 22 6E 15 AE 45 83 58 B3 48 08 19 06 25"},
    {"IPluginFactory",
     IPluginFactory::iid,
     {0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F},
     "7A 4D 81 1C 52 11 4A 1F AE D9 D2 EE 0B 43 BF 9F",
     "1C 81 4D 7A 11 52 1F 4A AE D9 D2 EE 0B 43 BF 9F"},
    {"IPluginFactory2",
     IPluginFactory2::iid,
     {0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB},
     "00 07 B6 50 F2 4B 4C 0B A4 64 ED B9 F0 0B 2A BB",
     "50 B6 07 00 4B F2 0B 4C A4 64 ED B9 F0 0B 2A BB"},
    {"IPluginFactory3",
     IPluginFactory3::iid,
     {0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931},
     "45 55 A2 AB C1 23 4E 57 9B 12 29 10 36 87 89 31",
     "AB A2 55 45 23 C1 57 4E 9B 12 29 10 36 87 89 31"},
    {"IComponent",
     IComponent::iid,
     {0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802},
     "E8 31 FF 31 F2 D5 43 01 92 8E BB EE 25 69 78 02",
     "31 FF 31 E8 D5 F2 01 43 92 8E BB EE 25 69 78 02"},
    {"IAudioProcessor",
     IAudioProcessor::iid,
     {0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D},
     "42 04 3F 99 B7 DA 45 3C A5 69 E7 9D 9A AE C3 3D",
     "99 3F 04 42 DA B7 3C 45 A5 69 E7 9D 9A AE C3 3D"},
    {"IProcessContextRequirements",
     IProcessContextRequirements::iid,
     {0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0},
     "2A 65 43 03 EF 76 4E 3D 95 B5 FE 83 73 0E F6 D0",
     "03 43 65 2A 76 EF 3D 4E 95 B5 FE 83 73 0E F6 D0"},
    {"IAudioPresentationLatency",
     IAudioPresentationLatency::iid,
     {0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6},
     "30 9E CE 78 EB 7D 4F AE 8B 22 25 D9 09 FD 08 B6",
     "78 CE 9E 30 7D EB AE 4F 8B 22 25 D9 09 FD 08 B6"},
    {"IEditController",
     IEditController::iid,
     {0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E},
     "DC D7 BB E3 77 42 44 8D A8 74 AA CC 97 9C 75 9E",
     "E3 BB D7 DC 42 77 8D 44 A8 74 AA CC 97 9C 75 9E"},
    {"IEditController2",
     IEditController2::iid,
     {0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038},
     "7F 4E FE 59 F3 20 49 67 AC 27 A3 AE AF B6 30 38",
     "59 FE 4E 7F 20 F3 67 49 AC 27 A3 AE AF B6 30 38"},
    {"IEditControllerHostEditing",
     IEditControllerHostEditing::iid,
     {0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E},
     "C1 27 12 08 70 59 40 98 B9 DD 34 B3 6B B0 19 5E",
     "08 12 27 C1 59 70 98 40 B9 DD 34 B3 6B B0 19 5E"},
    {"IMidiMapping",
     IMidiMapping::iid,
     {0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5},
     "DF 0F F9 F7 49 B7 46 69 B6 3A B7 32 7A DB F5 E5",
     "F7 F9 0F DF B7 49 69 46 B6 3A B7 32 7A DB F5 E5"},
    {"IUnitInfo",
     IUnitInfo::iid,
     {0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1},
     "3D 4B D6 B5 91 3A 4F D2 A8 86 E7 68 A5 EB 92 C1",
     "B5 D6 4B 3D 3A 91 D2 4F A8 86 E7 68 A5 EB 92 C1"},
    {"IConnectionPoint",
     IConnectionPoint::iid,
     {0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1},
     "70 A4 15 6F 6E 6E 40 26 98 91 48 BF AA 60 D8 D1",
     "6F 15 A4 70 6E 6E 26 40 98 91 48 BF AA 60 D8 D1"},
    {"IMessage",
     IMessage::iid,
     {0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613},
     "93 6F 03 3B C6 C0 47 DB BB 08 82 F8 13 C1 E6 13",
     "3B 03 6F 93 C0 C6 DB 47 BB 08 82 F8 13 C1 E6 13"},
    {"IAttributeList",
     IAttributeList::iid,
     {0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4},
     "1E 5F 0A EB CC 7F 45 33 A2 54 40 11 38 AD 5E E4",
     "EB 0A 5F 1E 7F CC 33 45 A2 54 40 11 38 AD 5E E4"},
    {"IBStream",
     IBStream::iid,
     {0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B},
     "C3 BF 6E A2 30 99 47 52 9B 6B F9 90 1E E3 3E 9B",
     "A2 6E BF C3 99 30 52 47 9B 6B F9 90 1E E3 3E 9B"},
    {"ISizeableStream",
     ISizeableStream::iid,
     {0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F},
     "04 F9 54 9E E0 2F 4E 6E 87 E8 6A 87 47 F4 E1 7F",
     "9E 54 F9 04 2F E0 6E 4E 87 E8 6A 87 47 F4 E1 7F"},
    {"IParameterChanges",
     IParameterChanges::iid,
     {0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D},
     "A4 77 96 63 0B B6 4A 56 B4 43 84 A8 46 6F EB 9D",
     "63 96 77 A4 B6 0B 56 4A B4 43 84 A8 46 6F EB 9D"},
    {"IParamValueQueue",
     IParamValueQueue::iid,
     {0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA},
     "01 26 3A 18 ED 07 4F 6F 98 C9 D3 56 46 86 F9 BA",
     "18 3A 26 01 07 ED 6F 4F 98 C9 D3 56 46 86 F9 BA"},
    {"IEventList",
     IEventList::iid,
     {0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44},
     "3A 2C 42 14 34 63 49 FE B2 C4 F3 97 B9 69 5A 44",
     "14 42 2C 3A 63 34 FE 49 B2 C4 F3 97 B9 69 5A 44"},
    {"IHostApplication",
     IHostApplication::iid,
     {0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5},
     "58 E5 95 CC DB 2D 49 69 8B 6A AF 8C 36 A6 64 E5",
     "CC 95 E5 58 2D DB 69 49 8B 6A AF 8C 36 A6 64 E5"},
    {"IComponentHandler",
     IComponentHandler::iid,
     {0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6},
     "93 A0 BE A3 0B D0 45 DB 8E 89 0B 0C C1 E4 6A C6",
     "A3 BE A0 93 D0 0B DB 45 8E 89 0B 0C C1 E4 6A C6"},
    {"IComponentHandler2",
     IComponentHandler2::iid,
     {0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC},
     "F0 40 B4 B3 A3 60 45 EC AB CD C0 45 B4 D5 A2 CC",
     "B3 B4 40 F0 60 A3 EC 45 AB CD C0 45 B4 D5 A2 CC"},
    {"IPlugView",
     IPlugView::iid,
     {0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29},
     "5B C3 25 07 D0 60 49 EA A6 15 1B 52 2B 75 5B 29",
     "07 25 C3 5B 60 D0 EA 49 A6 15 1B 52 2B 75 5B 29"},
    {"IPlugFrame",
     IPlugFrame::iid,
     {0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3},
     "36 7F AF 01 AF A9 46 93 8D 4D A2 A0 ED 08 82 A3",
     "01 AF 7F 36 A9 AF 93 46 8D 4D A2 A0 ED 08 82 A3"},
    {"IPlugViewContentScaleSupport",
     IPlugViewContentScaleSupport::iid,
     {0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F},
     "65 ED 96 90 8A C4 45 25 8A AD EF 7A 72 EA 70 3F",
     "90 96 ED 65 C4 8A 25 45 8A AD EF 7A 72 EA 70 3F"},
    {"Linux::IRunLoop",
     Linux::IRunLoop::iid,
     {0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389},
     "18 C3 53 66 97 76 4F 1A 9C 5B 83 85 7A 87 13 89",
     "66 53 C3 18 76 97 1A 4F 9C 5B 83 85 7A 87 13 89"},
    {"Linux::IEventHandler",
     Linux::IEventHandler::iid,
     {0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983},
     "56 1E 65 C9 13 A0 49 6F 81 3A 2C 35 65 4D 79 83",
     "C9 65 1E 56 A0 13 6F 49 81 3A 2C 35 65 4D 79 83"},
    {"Linux::ITimerHandler",
     Linux::ITimerHandler::iid,
     {0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9},
     "10 BD D9 4F 41 42 47 74 82 1F AD 8F EC A7 2C A9",
     "4F D9 BD 10 42 41 74 47 82 1F AD 8F EC A7 2C A9"},
    {"IUnitHandler",
     IUnitHandler::iid,
     {0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56},
     "4B 51 47 F8 46 54 48 6B 8D AB 30 BA 16 3A 3C 56",
     nullptr},
    {"IUnitHandler2",
     IUnitHandler2::iid,
     {0xF89F8CDF, 0x699E4BA5, 0x96AAC9A4, 0x81452B01},
     "F8 9F 8C DF 69 9E 4B A5 96 AA C9 A4 81 45 2B 01",
     nullptr},
    {"IStreamAttributes",
     IStreamAttributes::iid,
     {0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4},
     "D6 CE 2F FC EF AF 4B 8C 9E 74 F1 BB 12 DA 44 B4",
     nullptr},
    {"IDependent",
     IDependent::iid,
     {0xF52B7AAE, 0xDE72416D, 0x8AF18ACE, 0x9DD7BD5E},
     "F5 2B 7A AE DE 72 41 6D 8A F1 8A CE 9D D7 BD 5E",
     nullptr},
    {"IPlugInterfaceSupport",
     IPlugInterfaceSupport::iid,
     {0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA},
     "4F B5 8B 9E 9E AA 4E 0F AB 36 1C 1C CC B5 6F EA",
     nullptr},
    {"IParameterFinder",
     IParameterFinder::iid,
     {0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383},
     "0F 61 83 02 21 5D 45 87 A5 12 07 3C 77 B9 D3 83",
     nullptr},
};

// Turns 16 bytes into the same form as the table's literals, so a failed comparison prints both
// IDs readably. The caller must supply at least 16 bytes; zeros among them are ordinary data and
// do not end the loop.
std::string hexBytes(const char* bytes) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Room for a space, two digits and the terminator.
    char digits[4];
    // The separator goes before each byte except the first, so no trailing space spoils the
    // comparison. The cast matters where char is signed: DB would otherwise be passed as a
    // negative int and come out as FFFFFFDB, cut to fit the buffer.
    std::snprintf(digits, sizeof(digits), i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(bytes[i]));
    text += digits;
  }
  return text;
}

// Builds the bytes from the row's words and never reads its iid. Because the layout is an
// argument, the COM order can be checked on a machine that does not use it.
std::string hexBytes(const IidCase& c, quarn::UidLayout layout) {
  char bytes[16];
  for (int i = 0; i < 16; ++i) {
    bytes[i] = quarn::uidByte(c.words[0], c.words[1], c.words[2], c.words[3], i, layout);
  }
  return hexBytes(bytes);
}

TEST(InterfaceIds, HaveTheBytesHostsCompare) {
  for (const IidCase& c : kIids) {
    SCOPED_TRACE(c.name);
    // These are the bytes the library really holds, so this check expects a build that uses the
    // layout of linuxBytes.
    EXPECT_EQ(hexBytes(c.iid.toTUID()), c.linuxBytes);
    // The same text, now computed from the row's words. If this passes and the check above fails,
    // the declared ID is wrong; if both fail, suspect the row itself or the conversion.
    EXPECT_EQ(hexBytes(c, quarn::UidLayout::bigEndianWords), c.linuxBytes);
    if (c.windowsBytes != nullptr) {
      EXPECT_EQ(hexBytes(c, quarn::UidLayout::com), c.windowsBytes);
    }
    // Reads the words back out of the stored ID, which checks the accessors as the reverse of the
    // encoding. An accessor that used another byte order would fail here even with correct bytes.
    const uint32 words[4] = {c.iid.getLong1(), c.iid.getLong2(), c.iid.getLong3(), c.iid.getLong4()};
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(words[w], c.words[w]) << "word " << w;
    }
  }
}

TEST(InterfaceIds, AreDistinct) {
  std::set<std::string> seen;
  for (const IidCase& c : kIids) {
    // insert reports false in second when the text is already in the set. The name printed is the
    // later of the two rows, and the loop goes on, so further duplicates are reported too.
    EXPECT_TRUE(seen.insert(hexBytes(c.iid.toTUID())).second) << c.name;
  }
}

TEST(InterfaceIds, WorkedExampleInBothLayouts) {
  // FUnknown::iid merely fills the reference member, and the two texts stay null, because hexBytes
  // uses nothing but the words.
  const IidCase example{
      "example", FUnknown::iid, {0x67DFAB30, 0x68DFACC3, 0x69DFAE56, 0x6ADFAFE9}, nullptr, nullptr};
  EXPECT_EQ(hexBytes(example, quarn::UidLayout::bigEndianWords),
            "67 DF AB 30 68 DF AC C3 69 DF AE 56 6A DF AF E9");
  // The words show the three treatments side by side: 67DFAB30 is reversed whole to 30 AB DF 67,
  // 68DFACC3 is reversed within each half to DF 68 C3 AC, and the last two words keep their order.
  EXPECT_EQ(hexBytes(example, quarn::UidLayout::com), "30 AB DF 67 DF 68 C3 AC 69 DF AE 56 6A DF AF E9");
  char comBytes[16];
  for (int i = 0; i < 16; ++i) {
    // Repeats the encoding into raw bytes, since uidWord below takes bytes and not hex text.
    comBytes[i] = quarn::uidByte(0x67DFAB30, 0x68DFACC3, 0x69DFAE56, 0x6ADFAFE9, i, quarn::UidLayout::com);
  }
  // Word 1 comes from bytes 4 to 7, DF 68 C3 AC, with each pair swapped back. Word 0 on the next
  // line needs the full four-byte reversal instead, so the two checks cover different rules.
  EXPECT_EQ(quarn::uidWord(comBytes, 1, quarn::UidLayout::com), 0x68DFACC3u);
  EXPECT_EQ(quarn::uidWord(comBytes, 0, quarn::UidLayout::com), 0x67DFAB30u);
}

}  // namespace
