// The CL text and RML-1 of a job: the heads, the tool-change decisions and
// the checked writes of the item and list writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "box.h"
#include "cls_text_fixture.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "mop.h"
#include "mopsetup.h"
#include "operation_fixture.h"
#include "ring.h"
#include "ustr.h"

namespace {

const BOX_t kBox{0, 0, -10, 100, 50, 0};

// A milling operation with the tool and a toolpath of a tool change and one move.
MopPtr Milling(const char16_t* name, TOOL_t* tool) {
  // The toolpath is released into the operation, but the tool is only pointed to and stays with
  // the caller's ToolPtr. That lets several operations share one tool, which the tool-change tests
  // need.
  MopPtr op = MakeOperation(1, name, false, true);
  op->tool = tool;
  op->toolpath = ReadClBytes("LOADTL/1\nGOTO/1.000000,2.000000,3.000000\n").release();
  return op;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Owns the ring but not the operations, whose addresses are its elements. The operations must
// outlive it, so the tests declare them first.
struct Ring {
  RING_t* ring = nullptr;
  explicit Ring(std::vector<const MOP_t*> ops) {
    EXPECT_EQ(RingCreate(sizeof(void*), &ring), 0);
    for (const MOP_t* op : ops) EXPECT_EQ(RingAppend(ring, &op), 0);
  }
  ~Ring() { RingFree(&ring); }
};

// Fixes the arguments these tests do not vary. The offset state starts at 0 on each call and is
// dropped afterwards, so the head flag is all that carries over from one item to the next.
int32_t ClItem(FILE* file, int32_t* head, const SETUP_t* setup, const MOP_t* previous, const MOP_t* op,
               MACHINE_t* machine = nullptr) {
  int32_t offset = 0;
  return MopWriteClItem(file, u"Part 1", &kBox, 1, 0, 0, 0, machine, 0, head, &offset, setup, previous, 0, nullptr,
                        nullptr, op);
}

TEST(MopJobCl, ItemWriterWritesTheHeadOnce) {
  MachinePtr machine = MakeMachine(MACHINE_NO_ROTARY, ROTARY_TABLE, {1, 0, 0}, {0, 1, 0});
  SetupPtr setup = MakeSetup(u"Top", 0, FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  int32_t head = 0;
  // A set-up without an operation is a valid item. Starting from 0, the call writes the head and
  // then the set-up lines, and leaves the flag at 1.
  const std::string first =
      CaptureText([&](FILE* f) { EXPECT_EQ(ClItem(f, &head, setup.get(), nullptr, nullptr, machine.get()), 0); });
  EXPECT_EQ(head, 1);
  EXPECT_EQ(first, CrLfLines({"SEQNO/OFF", "PARTNM/Part 1",
                              "STKBOX/0.000000,0.000000,-10.000000,100.000000,50.000000,0.000000", "MODE/UNIT,4",
                              "TLCHPT/0.000000,0.000000,0.000000", "MACHINE/0", "SETUP/Top", "PPRINT/Top",
                              "MSYS/"
                              "0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0."
                              "000000,0.000000,1.000000",
                              "SETUPTYPE/0"}));
  // A second call with the head written: the set-up lines alone.
  const std::string second =
      CaptureText([&](FILE* f) { EXPECT_EQ(ClItem(f, &head, setup.get(), nullptr, nullptr, machine.get()), 0); });
  // The search finds the "SETUP/Top" line, since "SETUPTYPE/0" has no slash after "SETUP".
  // Everything before it, the MACHINE line included, belongs to the head and must not come again.
  EXPECT_EQ(second, first.substr(first.find("SETUP/")));

  // Inches, with sequence numbers.
  head = 0;
  // This call bypasses ClItem because the two flags after the box differ: 0 and 1 here, 1 and 0
  // there. The SEQNO/OFF line goes away and the unit code becomes 1 instead of 4. It also passes
  // no stock box.
  int32_t offset = 0;
  const std::string inch = CaptureText([&](FILE* f) {
    EXPECT_EQ(MopWriteClItem(f, u"P", nullptr, 0, 1, 0, 0, nullptr, 0, &head, &offset, setup.get(), nullptr, 0, nullptr,
                             nullptr, nullptr),
              0);
  });
  EXPECT_EQ(inch.find("SEQNO"), std::string::npos);
  EXPECT_NE(inch.find("MODE/UNIT,1\r\n"), std::string::npos);
}

// The toolpath made by Milling already holds one LOADTL/1. A count of 0 therefore means the writer
// left that line out, and 1 means the line is there and was not doubled.
TEST(MopJobCl, ItemWriterToolChanges) {
  ToolPtr tool = MakeMillTool({});
  ToolPtr other = MakeMillTool({.number = 2});
  MopPtr op = Milling(u"Op", tool.get());
  struct Row {
    std::string name;
    MopPtr previous;
    size_t loadtl;
  };
  std::vector<Row> rows;
  rows.push_back({"no previous", nullptr, 1});
  rows.push_back({"same tool", Milling(u"Before", tool.get()), 0});
  rows.push_back({"other tool", Milling(u"Before", other.get()), 1});
  // These previous operations carry the same tool, yet a tool change is still expected after them.
  // The drilling job relies on this: its holes come after a pattern of type 300.
  for (int32_t type : {101, 151, 152, 300, 301, 302, 303, 304}) {
    MopPtr previous = MakeOperation(type, u"Before", false, true);
    previous->tool = tool.get();
    rows.push_back({"after type " + std::to_string(type), std::move(previous), 1});
  }
  for (const Row& row : rows) {
    // Starting at 1 tells the writer that the head is already out, which is why no PARTNM line may
    // appear.
    int32_t head = 1;
    const std::string text =
        CaptureText([&](FILE* f) { EXPECT_EQ(ClItem(f, &head, nullptr, row.previous.get(), op.get()), 0); });
    EXPECT_EQ(Occurrences(text, "LOADTL/1"), row.loadtl) << row.name;
    EXPECT_EQ(text.find("PARTNM"), std::string::npos) << row.name;
  }
}

// With nothing to write the item fails with -2, but only after the head has gone into the file, so
// a failed call can still leave text behind.
TEST(MopJobCl, ItemWriterWithoutSetupOrOperation) {
  ScopedErrorRecorder errors;
  int32_t head = 0;
  const std::string text = CaptureText([&](FILE* f) { EXPECT_EQ(ClItem(f, &head, nullptr, nullptr, nullptr), -2); });
  // The closing line has 11 characters plus CR LF, which makes 13. On a shorter text the
  // subtraction would wrap and substr would throw.
  EXPECT_EQ(text.substr(text.size() - 13), "MODE/UNIT,4\r\n");  // the head and nothing after it
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-2});
}

// B uses the tool of A, so the LOADTL/1 in its toolpath is dropped; C brings another tool and
// keeps its own. Three operations thus give two tool changes.
TEST(MopJobCl, ListWriterChangesToolOnlyWhenItChanges) {
  ToolPtr tool = MakeMillTool({});
  ToolPtr other = MakeMillTool({.number = 2});
  MopPtr a = Milling(u"A", tool.get());
  MopPtr b = Milling(u"B", tool.get());
  MopPtr c = Milling(u"C", other.get());
  Ring ring({a.get(), b.get(), c.get()});
  const std::string text =
      CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteCl(f, "Part 1", &kBox, 1, 0, 0, nullptr, 0, ring.ring), 0); });
  EXPECT_EQ(text.find("SEQNO/OFF\r\nPARTNM/Part 1\r\nSTKBOX/"), 0u);
  // Unlike the item writer's head, the list's head has no unit line.
  EXPECT_EQ(text.find("MODE/UNIT"), std::string::npos);
  EXPECT_EQ(text.find("MACHINE/"), std::string::npos);
  EXPECT_EQ(Occurrences(text, "LOADTL/1"), 2u);  // A and C
  // The operation is named before its tool is loaded.
  EXPECT_LT(text.find("MOPNM/A"), text.find("LOADTL/1"));
  EXPECT_LT(text.find("MOPNM/B"), text.find("MOPNM/C"));
  // "FINI" and CR LF are 6 characters. The line closes the whole list, not each operation.
  EXPECT_EQ(text.substr(text.size() - 6), "FINI\r\n");
  EXPECT_EQ(Occurrences(text, "FINI"), 1u);

  // An empty ring and a null ring both succeed and write nothing at all, neither a head nor a
  // closing line.
  Ring empty({});
  EXPECT_EQ(CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteCl(f, "P", &kBox, 1, 0, 0, nullptr, 0, empty.ring), 0); }),
            "");
  EXPECT_EQ(CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteCl(f, "P", &kBox, 1, 0, 0, nullptr, 0, nullptr), 0); }),
            "");
}

// Every write of the job writers is checked: a full disk is a failure.
TEST(MopJobCl, FullDiskIsReported) {
  // On Linux this device opens normally, but data written to it fails for lack of space. Buffered
  // output meets that error only when the buffer is passed on, so a writer has to get that far
  // before it returns in order to report it.
  FILE* full = UStrFOpen(u"/dev/full", u"w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  ToolPtr tool = MakeMillTool({});
  MopPtr op = Milling(u"A", tool.get());
  SetupPtr setup = MakeSetup(u"Top", 0, FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  MopPtr origin = MakeOperation(151, u"Origin", false, true);
  Ring ring({op.get()});
  // The RML row below captures these by reference, so they have to outlive the table.
  double lastA = -1, lastB = -1;
  struct Row {
    std::string name;
    std::function<int32_t()> write;
  };
  // The rows hold calls that run only in the loop below, so each failure is caught by the recorder
  // made for that row.
  const std::vector<Row> rows = {
      {"CL item head",
       [&] {
         // From 0, the head is the first thing written to the full device.
         int32_t head = 0;
         return ClItem(full, &head, setup.get(), nullptr, nullptr);
       }},
      {"CL item set-up",
       [&] {
         // From 1, the head is skipped, so the failure has to come from the set-up lines.
         int32_t head = 1;
         return ClItem(full, &head, setup.get(), nullptr, nullptr);
       }},
      {"CL item origin",
       [&] {
         int32_t head = 1;
         return ClItem(full, &head, nullptr, nullptr, origin.get());
       }},
      {"CL list", [&] { return MopListWriteCl(full, "P", &kBox, 1, 0, 0, nullptr, 0, ring.ring); }},
      {"RML item head",
       [&] {
         int32_t head = 0;
         return MopWriteRmlItem(full, 1, 40, nullptr, 0, &head, nullptr, nullptr, &lastB, &lastA, nullptr, nullptr,
                                nullptr, nullptr);
       }},
      {"RML list", [&] { return MopListWriteRml(full, 1, 40, nullptr, ring.ring); }},
  };
  for (const Row& row : rows) {
    ScopedErrorRecorder errors;
    // Whichever line fails first, each writer gives the same code and also records an error.
    EXPECT_EQ(row.write(), -16) << row.name;
    EXPECT_FALSE(errors.Codes().empty()) << row.name;
  }
  std::fclose(full);
}

// "FINI" alone does not fit: the list fails, the lines before it stay.
TEST(MopJobCl, ListWriterChecksTheClosingLine) {
  ToolPtr tool = MakeMillTool({});
  MopPtr op = Milling(u"A", tool.get());
  Ring ring({op.get()});
  // A complete run comes first, because its text tells how long everything before the closing line
  // is.
  const std::string text =
      CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteCl(f, "P", &kBox, 1, 0, 0, nullptr, 0, ring.ring), 0); });
  // Takes off the closing "FINI" with its CR LF, 6 characters.
  const std::string body = text.substr(0, text.size() - 6);
  // A stream that holds the body with its line feeds as written (no CR LF here).
  std::string lf;
  for (char c : body) {
    if (c != '\r') lf.push_back(c);
  }
  // Two bytes beyond the body are too few for "FINI" and its line feed, which need five. The body
  // fits and the closing line cannot.
  std::vector<char> buffer(lf.size() + 2);
  FILE* file = fmemopen(buffer.data(), buffer.size(), "w");
  ASSERT_NE(file, nullptr);
  // Without a buffer the failing write shows up at once. With one, the text might sit in memory
  // until fclose, after the list writer has already returned.
  std::setvbuf(file, nullptr, _IONBF, 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(MopListWriteCl(file, "P", &kBox, 1, 0, 0, nullptr, 0, ring.ring), -16);
  std::fclose(file);
  // Only the length of the body is compared, as the two spare bytes may hold the start of the
  // closing line.
  EXPECT_EQ(std::string(buffer.data(), lf.size()), lf);
}

// A list with one operation gets no tool-change line. With two or more, the first tool is
// announced as well, so A, B and C with tools 3, 3 and 4 give J3 and J4.
TEST(MopJobRml, ToolChangesAndHead) {
  ToolPtr tool = MakeMillTool({.number = 3});
  ToolPtr other = MakeMillTool({.number = 4});
  MopPtr a = Milling(u"A", tool.get());
  MopPtr b = Milling(u"B", tool.get());
  MopPtr c = Milling(u"C", other.get());
  struct Row {
    std::string name;
    std::vector<const MOP_t*> ops;
    std::vector<std::string> changes;
  };
  const std::vector<Row> rows = {
      {"single operation", {a.get()}, {}},
      {"same tool", {a.get(), b.get()}, {"J3;"}},
      {"tool changes", {a.get(), b.get(), c.get()}, {"J3;", "J4;"}},
  };
  for (const Row& row : rows) {
    Ring ring(row.ops);
    const std::string text = CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteRml(f, 1, 40, nullptr, ring.ring), 0); });
    // Position 0 is required, so the head must open the text.
    EXPECT_EQ(text.find("H;\r\n!MC1;\r\n^PA;\r\n!ZM0;\r\n"), 0u) << row.name;
    std::vector<std::string> changes;
    // Searching for a line feed before the J finds it only at the start of a line. The head's
    // first line cannot be missed, since it begins with H.
    for (size_t at = text.find("\nJ"); at != std::string::npos; at = text.find("\nJ", at + 1)) {
      // Takes the line without its ending. With the line feed at 10 and the CR at 14, it copies 3
      // characters from 11, "J3;".
      changes.push_back(text.substr(at + 1, text.find('\r', at) - at - 1));
    }
    EXPECT_EQ(changes, row.changes) << row.name;
  }
  Ring empty({});
  EXPECT_EQ(CaptureText([&](FILE* f) { EXPECT_EQ(MopListWriteRml(f, 1, 40, nullptr, empty.ring), 0); }), "");

  // The item writer: the head once, a tool change when the tool is new to the previous operation.
  int32_t head = 0;
  double lastB = -1, lastA = -1;
  // With no previous operation the item writer announces the tool even for a single operation,
  // where the list writer above writes no J line.
  const std::string first = CaptureText([&](FILE* f) {
    EXPECT_EQ(MopWriteRmlItem(f, 1, 40, nullptr, 0, &head, nullptr, nullptr, &lastB, &lastA, nullptr, nullptr, nullptr,
                              a.get()),
              0);
  });
  EXPECT_EQ(head, 1);
  EXPECT_EQ(first.find("H;\r\n"), 0u);
  EXPECT_NE(first.find("J3;"), std::string::npos);
  // The head flag is now 1 and the previous operation has the same tool, so neither the head nor a
  // tool change is repeated.
  const std::string second = CaptureText([&](FILE* f) {
    EXPECT_EQ(MopWriteRmlItem(f, 1, 40, nullptr, 0, &head, nullptr, a.get(), &lastB, &lastA, nullptr, nullptr, nullptr,
                              b.get()),
              0);
  });
  EXPECT_EQ(second.find("H;"), std::string::npos);
  EXPECT_EQ(second.find("J3;"), std::string::npos);
  // With the head already out and neither a set-up nor an operation, the RML item succeeds and
  // writes nothing. The CL item writer fails with -2 when it has neither.
  EXPECT_EQ(CaptureText([&](FILE* f) {
              EXPECT_EQ(MopWriteRmlItem(f, 1, 40, nullptr, 0, &head, nullptr, nullptr, &lastB, &lastA, nullptr, nullptr,
                                        nullptr, nullptr),
                        0);
            }),
            "");
}

}  // namespace
