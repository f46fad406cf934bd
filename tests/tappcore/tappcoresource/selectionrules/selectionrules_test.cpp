/*
 * Tests a set of selection rules, mainly the bytes it writes and how it reads them back. A written
 * set is a rule count, then a type id and record for each rule, then the set's flag; older
 * versions have shorter records and no flag. GetRule makes a rule on first use, so tests fill a
 * set through it, write it to bytes and compare those bytes after reading or copying. Much of the
 * rest checks that a failed read leaves the set as it was, whether the input is cut short, names
 * an unknown type or claims too many items.
 */
#include "selectionrules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"
#include "selectioncolorsrule.h"
#include "selectionfeaturesrule.h"
#include "selectiongeometrypropertiesrule.h"
#include "selectiongeometrysizesrule.h"
#include "selectiongeometrytopologyrule.h"
#include "selectiongeometrytyperule.h"
#include "selectionlayersrule.h"
#include "trace_fixture.h"

namespace {

// GetRule makes the rule when the set lacks it, so calling this can itself add a rule. The cast
// checks that the type id leads to the expected class.
template <class Rule>
Rule* RuleOf(CSelectionRules& set, int32_t typeId) {
  auto* rule = dynamic_cast<Rule*>(set.GetRule(typeId));
  EXPECT_NE(rule, nullptr);
  return rule;
}

std::string Written(const CSelectionRules& set) {
  // Starts at a value other than 0, so the check below fails if the write never reports a status.
  int32_t status = -100;
  std::string bytes = BytesWritten([&](FILE* file) { return set.Write(file); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

int32_t ReadInto(CSelectionRules& set, int32_t version, const std::string& bytes) {
  return ReadFromBytes(bytes, [&](FILE* file) { return set.Read(version, file); });
}

// A layer name takes a fixed field of 129 units: up to 128 characters and a terminator, 258 bytes
// in all.
void PutLayer(std::string& out, const std::u16string& name) { PutText(out, name, 129); }

// A trace of two vertices (flags 0).
TRACE_t* TwoVertexTrace(ScopedTraces& traces) { return traces.Make({{1, 2, 3}, {4, 5, 6}}); }

// Every rule of a set, none at its defaults.
void FillEveryRule(CSelectionRules& set, ScopedTraces& traces) {
  auto* type = RuleOf<CSelectionGeometryTypeRule>(set, 1);
  // Each flag gets its own number, so two flags swapped on the way to the bytes and back would
  // show.
  for (int32_t n = 1; n <= 7; ++n) type->SetFlag(n, static_cast<uint8_t>(n));
  auto* sizes = RuleOf<CSelectionGeometrySizesRule>(set, 2);
  sizes->SetFlagA(1);
  sizes->SetFlagB(2);
  for (int32_t n = 1; n <= 4; ++n) sizes->SetLimit(n, 0.5 * n);
  sizes->SetExtFlag(3);
  sizes->SetExtLimit(1, -1.25);
  sizes->SetExtLimit(2, 1e9);
  RuleOf<CSelectionGeometryPropertiesRule>(set, 3)->SetFlag2(9);
  RuleOf<CSelectionGeometryTopologyRule>(set, 4)->SetFlag1(8);
  auto* layers = RuleOf<CSelectionLayersRule>(set, 5);
  ASSERT_EQ(layers->AddLayer(u"Kontur"), 0);
  ASSERT_EQ(layers->AddLayer(u"\u00DCberstand"), 0);
  auto* colors = RuleOf<CSelectionColorsRule>(set, 6);
  colors->SetOption(4);
  ASSERT_EQ(colors->AddColor(255, 0, 0), 0);
  ASSERT_EQ(colors->AddColor(0, 0, 255), 0);
  // The ids run from 1 to 6 and then 8, since 7 names no rule. One entry has a trace and one has
  // none, so both forms of the record get written.
  auto* features = RuleOf<CSelectionFeaturesRule>(set, 8);
  EXPECT_TRUE(features->AddEntry(SELFEATURE_t(7, 1, TwoVertexTrace(traces))));
  EXPECT_TRUE(features->AddEntry(SELFEATURE_t(4, 2, nullptr)));
  set.SetFlag(-3);
}

}  // namespace

// The 19 bytes are 4 for the rule count, 4 for the type id, 7 flags of one byte each and 4 for the
// set's flag, which is 1 by default.
TEST(SelectionRules, OneTypeRuleIsNineteenBytes) {
  CSelectionRules set;
  EXPECT_EQ(set.GetFlag(), 1);
  auto* rule = RuleOf<CSelectionGeometryTypeRule>(set, 1);
  for (int32_t n = 1; n <= 7; ++n) rule->SetFlag(n, 1);
  std::string expected;
  PutInt32(expected, 1);
  PutInt32(expected, 1);
  expected.append(7, '\1');
  PutInt32(expected, 1);
  ASSERT_EQ(expected.size(), 19u);
  EXPECT_EQ(Written(set), expected);

  CSelectionRules read;
  ASSERT_EQ(ReadInto(read, 3, expected), 0);
  EXPECT_EQ(Written(read), expected);
}

TEST(SelectionRules, SizesRuleRecordsOfEachVersion) {
  // flagA 1, flagB 2, limits 1.5, 2.5, 3.5 (, 4.5); extended: 1, plain, 7, -1, -2.
  std::string plain26;
  PutByte(plain26, 1);
  PutByte(plain26, 2);
  for (double limit : {1.5, 2.5, 3.5}) PutDouble(plain26, limit);
  // Version 2 adds the fourth limit: two flag bytes and three doubles make 26 bytes, and one more
  // double makes 34.
  std::string plain34 = plain26;
  PutDouble(plain34, 4.5);
  // The extended record wraps the plain one: 4 bytes of its own version, the 34 plain bytes, one
  // flag byte and two doubles, 55 in all.
  std::string extended55;
  PutInt32(extended55, 1);
  extended55 += plain34;
  PutByte(extended55, 7);
  PutDouble(extended55, -1);
  PutDouble(extended55, -2);
  ASSERT_EQ(plain26.size(), 26u);
  ASSERT_EQ(plain34.size(), 34u);
  ASSERT_EQ(extended55.size(), 55u);

  struct Case {
    int32_t version;
    std::string record;
    double limit4;
    uint8_t extFlag;
  };
  for (const Case& c : {Case{1, plain26, 9.0, 0}, Case{2, plain34, 4.5, 0}, Case{3, extended55, 4.5, 7},
                        Case{5, extended55, 4.5, 7}}) {
    SCOPED_TRACE(c.version);
    std::string bytes;
    PutInt32(bytes, 1);  // one rule
    PutInt32(bytes, 2);
    bytes += c.record;
    // The set's flag follows the rules from version 3 on. Leaving it out for older versions keeps
    // the marker below directly behind the record.
    if (c.version >= 3) PutInt32(bytes, 6);
    PutInt32(bytes, 0x5A5A5A5A);  // what follows the record stays unread
    CSelectionRules set;
    RuleOf<CSelectionGeometrySizesRule>(set, 2)->SetLimit(4, 9.0);  // a version 1 record keeps it
    FILE* file = FileWith(bytes);
    ASSERT_EQ(set.Read(c.version, file), 0);
    // The position must be just before the 4-byte marker. Reading too far would swallow data that
    // belongs to whatever follows the set in a larger file.
    EXPECT_EQ(std::ftell(file), static_cast<long>(bytes.size() - 4));
    std::fclose(file);
    auto* rule = RuleOf<CSelectionGeometrySizesRule>(set, 2);
    EXPECT_EQ(rule->GetFlagA(), 1);
    EXPECT_EQ(rule->GetFlagB(), 2);
    EXPECT_EQ(rule->GetLimit(3), 3.5);
    EXPECT_EQ(rule->GetLimit(4), c.limit4);
    EXPECT_EQ(rule->GetExtFlag(), c.extFlag);
  }

  CSelectionGeometrySizesRule rule;
  ASSERT_EQ(ReadFromBytes(extended55, [&](FILE* file) { return rule.ReadExtended(file); }), 0);
  EXPECT_EQ(rule.GetExtLimit(2), -2);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return rule.WriteExtended(file); }), extended55);
  // Write gives the 34-byte form even for a rule that holds extended values; those go out through
  // WriteExtended alone.
  EXPECT_EQ(BytesWritten([&](FILE* file) { return rule.Write(file); }), plain34);
  // An extended version of 0 holds no extras.
  CSelectionGeometrySizesRule bare;
  // The bytes of the extras are still there, but the leading 0 keeps them from being taken over.
  // The plain part, with the fourth limit, is read as usual.
  ASSERT_EQ(ReadFromBytes(WithInt32At(extended55, 0, 0), [&](FILE* file) { return bare.ReadExtended(file); }), 0);
  EXPECT_EQ(bare.GetExtFlag(), 0);
  EXPECT_EQ(bare.GetLimit(4), 4.5);
}

TEST(SelectionRules, FeaturesListOfVersionOneTakesEachCodeOnce) {
  std::string bytes;
  PutInt32(bytes, 1);
  PutInt32(bytes, 8);
  // This list stores a single code per entry and no kind or trace. Each entry gets kind 3, and the
  // repeated 4 is passed over without an error, so three codes give two entries.
  for (int32_t value : {1, 3, 4, 4, 7}) PutInt32(bytes, value);  // list version 1, three codes
  CSelectionRules set;
  ASSERT_EQ(ReadInto(set, 2, bytes), 0);
  const auto& entries = RuleOf<CSelectionFeaturesRule>(set, 8)->GetEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].featureType, 4);
  EXPECT_EQ(entries[0].featureKind, 3);
  EXPECT_EQ(entries[0].trace, nullptr);
  EXPECT_EQ(entries[1].featureType, 7);
  EXPECT_EQ(entries[1].featureKind, 3);
}

TEST(SelectionRules, OldVersionsAndEmptyEntriesReadNoRuleData) {
  // Version 1: a colours rule has no data yet, an id of 0 nothing at all;
  // the next entry's type id follows directly.
  std::string bytes;
  PutInt32(bytes, 4);
  PutInt32(bytes, 6);
  PutInt32(bytes, 0);
  PutInt32(bytes, 8);  // the features rule too begins at version 2
  PutInt32(bytes, 3);
  PutByte(bytes, 5);
  PutByte(bytes, 6);
  CSelectionRules set;
  set.SetFlag(42);
  ASSERT_EQ(ReadInto(set, 1, bytes), 0);
  // Four entries were announced, but the id of 0 makes no rule.
  EXPECT_EQ(set.GetCount(), 3);
  EXPECT_EQ(set.GetFlag(), 42);  // no flag below version 3
  EXPECT_TRUE(RuleOf<CSelectionColorsRule>(set, 6)->GetColors().empty());
  // The value 6 is the second of the two bytes at the end. It arrives here only if the three
  // entries before it took nothing beyond their type ids.
  EXPECT_EQ(RuleOf<CSelectionGeometryPropertiesRule>(set, 3)->GetFlag2(), 6);
  EXPECT_FALSE(set.HasRule(0));
}

TEST(SelectionRules, LayerNamesFillTheirFieldAndAreCutAt128) {
  const std::u16string name128(128, u'L');
  CSelectionLayersRule rule;
  ASSERT_EQ(rule.AddLayer(name128), 0);
  // Cutting the name makes it equal to the first one, yet it is added: unlike colours, layer names
  // may repeat, and an empty name is accepted too.
  ASSERT_EQ(rule.AddLayer(name128 + u"XYZ"), 0);
  ASSERT_EQ(rule.AddLayer(u""), 0);
  std::string expected;
  PutInt32(expected, 3);
  PutLayer(expected, name128);
  PutLayer(expected, name128);
  PutLayer(expected, u"");
  const std::string written = BytesWritten([&](FILE* file) { return rule.Write(file); });
  EXPECT_EQ(written, expected);
  // Skips the 4-byte count and the 128 characters of the first name. The mask drops the upper
  // half, which already belongs to the next name.
  EXPECT_EQ(Int32At(written, 4 + 128 * 2) & 0xFFFF, 0);  // the terminator is the last unit

  CSelectionLayersRule read;
  ASSERT_EQ(read.AddLayer(u"first"), 0);
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return read.Read(1, file); }), 0);
  ASSERT_EQ(read.GetLayers().size(), 4u);  // appended after the present name
  EXPECT_EQ(read.GetLayers()[0], u"first");
  EXPECT_EQ(read.GetLayers()[2], name128);
  EXPECT_EQ(read.GetLayers()[3], u"");
}

TEST(SelectionRules, EveryRuleRoundTrips) {
  ScopedTraces traces;
  CSelectionRules set;
  FillEveryRule(set, traces);
  const std::string written = Written(set);
  CSelectionRules read;
  ASSERT_EQ(ReadInto(read, 3, written), 0);
  EXPECT_EQ(Written(read), written);
  EXPECT_EQ(read.GetFlag(), -3);
  // The seven rules are types 1 to 6 and 8.
  EXPECT_EQ(read.GetCount(), 7);
  const auto& entries = RuleOf<CSelectionFeaturesRule>(read, 8)->GetEntries();
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_NE(entries[0].trace, nullptr);
  EXPECT_EQ(RingCount(entries[0].trace), 2);
  EXPECT_EQ(entries[1].trace, nullptr);
  EXPECT_EQ(RuleOf<CSelectionLayersRule>(read, 5)->GetLayers()[1], u"\u00DCberstand");
  EXPECT_EQ(RuleOf<CSelectionGeometrySizesRule>(read, 2)->GetExtLimit(2), 1e9);

  // Reading into a set that holds the rules fills them again: the list rules
  // append, and equal colours and feature codes are refused or passed over.
  CSelectionRules again;
  ASSERT_EQ(ReadInto(again, 3, written), 0);
  // The layers rule comes before the colours in the bytes, so its names must not stay behind when
  // the colours fail.
  EXPECT_EQ(ReadInto(again, 3, written), ERR_FAILED);  // the colours repeat
  EXPECT_EQ(Written(again), written);                    // ... and the set is as it was
  // With the colours gone the same bytes are accepted. The two layer names are appended to the two
  // present, giving four, while the feature entries match the present ones and stay at two.
  RuleOf<CSelectionColorsRule>(again, 6)->ClearColors();
  ASSERT_EQ(ReadInto(again, 3, written), 0);
  EXPECT_EQ(RuleOf<CSelectionLayersRule>(again, 5)->GetLayers().size(), 4u);
  EXPECT_EQ(RuleOf<CSelectionFeaturesRule>(again, 8)->GetEntries().size(), 2u);
}

TEST(SelectionRules, FeatureEntriesOfBothVersions) {
  ScopedTraces traces;
  const SELFEATURE_t withTrace(5, 2, TwoVertexTrace(traces));
  std::string expected;
  // The five integers take 20 bytes. Each vertex then adds three doubles and its flags, 28 bytes,
  // so the whole entry is 76 bytes long.
  for (int32_t value : {2, 5, 2, 1, 2}) PutInt32(expected, value);  // version, codes, hasTrace, vertex count
  for (double value : {1.0, 2.0, 3.0}) PutDouble(expected, value);
  PutInt32(expected, 0);
  for (double value : {4.0, 5.0, 6.0}) PutDouble(expected, value);
  PutInt32(expected, 0);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return CSelectionFeaturesRule::WriteEntry(&withTrace, file); }), expected);

  SELFEATURE_t read;
  ASSERT_EQ(ReadFromBytes(expected, [&](FILE* file) { return CSelectionFeaturesRule::ReadEntry(&read, file); }), 0);
  EXPECT_EQ(read.featureType, 5);
  ASSERT_NE(read.trace, nullptr);
  EXPECT_EQ(RingCount(read.trace), 2);

  std::string version1;
  for (int32_t value : {1, 9, 8}) PutInt32(version1, value);
  // The entry still holds the trace of the read above. A version 1 record has just the two codes,
  // so reading it must also remove that trace.
  ASSERT_EQ(ReadFromBytes(version1, [&](FILE* file) { return CSelectionFeaturesRule::ReadEntry(&read, file); }), 0);
  EXPECT_EQ(read.featureType, 9);
  EXPECT_EQ(read.featureKind, 8);
  EXPECT_EQ(read.trace, nullptr);

  // An entry of another version fails and changes nothing.
  ScopedErrorRecorder errors;
  EXPECT_EQ(ReadFromBytes(WithInt32At(version1, 0, 3),
                          [&](FILE* file) { return CSelectionFeaturesRule::ReadEntry(&read, file); }),
            ERR_FAILED);
  EXPECT_EQ(read.featureType, 9);
  // An empty trace is stored as none.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  const SELFEATURE_t withEmpty(1, 1, empty);
  // The ring is freed before the entry is written, so the entry must not depend on the caller's
  // ring.
  RingFree(&empty);
  const std::string noTrace = BytesWritten([&](FILE* file) { return CSelectionFeaturesRule::WriteEntry(&withEmpty, file); });
  // Four integers remain: version, two codes and a 0 at offset 12 saying that no trace follows.
  EXPECT_EQ(noTrace.size(), 16u);
  EXPECT_EQ(Int32At(noTrace, 12), 0);
}

TEST(SelectionRules, CopiesAreExactAndCopyingOntoItselfChangesNothing) {
  ScopedTraces traces;
  CSelectionRules source;
  FillEveryRule(source, traces);
  const std::string sourceBytes = Written(source);

  // A destination holding other layers, colours and entries gets the source's alone.
  CSelectionRules destination;
  ASSERT_EQ(RuleOf<CSelectionLayersRule>(destination, 5)->AddLayer(u"stale"), 0);
  ASSERT_EQ(RuleOf<CSelectionColorsRule>(destination, 6)->AddColor(255, 0, 0), 0);
  EXPECT_TRUE(RuleOf<CSelectionFeaturesRule>(destination, 8)->AddEntry(SELFEATURE_t(1, 1, nullptr)));
  ASSERT_EQ(destination.CopyFrom(&source), 0);
  EXPECT_EQ(RuleOf<CSelectionLayersRule>(destination, 5)->GetLayers(),
            RuleOf<CSelectionLayersRule>(source, 5)->GetLayers());
  // The destination above already had its rules in another order, so its bytes could differ from
  // the source's. An empty set takes the rules in the source's order and can be compared byte by
  // byte.
  CSelectionRules ordered;  // the same rules in the source's order
  ASSERT_EQ(ordered.CopyFrom(&source), 0);
  EXPECT_EQ(Written(ordered), sourceBytes);
  const auto& copiedEntries = RuleOf<CSelectionFeaturesRule>(ordered, 8)->GetEntries();
  // The trace is duplicated. With a shared pointer, both sets would refer to one ring, and
  // clearing one would affect the other.
  EXPECT_NE(copiedEntries[0].trace, RuleOf<CSelectionFeaturesRule>(source, 8)->GetEntries()[0].trace);

  // A source without names empties the names.
  CSelectionRules noNames;
  // Called just to make the rule. The copy must treat its empty list as a value and not as nothing
  // to copy.
  RuleOf<CSelectionLayersRule>(noNames, 5);
  ASSERT_EQ(ordered.CopyFrom(&noNames), 0);
  EXPECT_TRUE(RuleOf<CSelectionLayersRule>(ordered, 5)->GetLayers().empty());

  // Onto itself: the set and every rule stay as they are.
  ASSERT_EQ(source.CopyFrom(&source), 0);
  EXPECT_EQ(Written(source), sourceBytes);
  for (int32_t typeId : {1, 2, 3, 4, 5, 6, 8}) {
    CSelectionRuleBase* rule = source.FindRule(typeId);
    ASSERT_EQ(rule->CopyFrom(rule), 0);
  }
  EXPECT_EQ(Written(source), sourceBytes);

  // Null and other types.
  ScopedErrorRecorder errors;
  EXPECT_EQ(source.CopyFrom(nullptr), ERR_FAILED);
  CSelectionRuleBase* colours = source.FindRule(6);
  for (int32_t typeId : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(source.FindRule(typeId)->CopyFrom(nullptr), ERR_FAILED);
  // The features rule answers null with its own code, unlike the other six. A copy from a rule of
  // another type gives ERR_FAILED for all of them.
  EXPECT_EQ(source.FindRule(8)->CopyFrom(nullptr), ERR_BAD_ARGUMENT);
  for (int32_t typeId : {1, 2, 3, 4, 5, 8}) EXPECT_EQ(source.FindRule(typeId)->CopyFrom(colours), ERR_FAILED);
  EXPECT_EQ(colours->CopyFrom(source.FindRule(8)), ERR_FAILED);
  EXPECT_EQ(source.FindRule(3)->CopyFrom(source.FindRule(4)), ERR_FAILED);
  EXPECT_EQ(Written(source), sourceBytes);
}

TEST(SelectionRules, GetRuleMakesOnlyKnownTypesOnce) {
  CSelectionRules set;
  EXPECT_TRUE(set.IsEmpty());
  // The ids lie outside the known range or, like 7, in its gap. A refused id must not leave an
  // empty slot, hence the second IsEmpty check.
  for (int32_t typeId : {0, 7, 9, -1, 100}) EXPECT_EQ(set.GetRule(typeId), nullptr);
  EXPECT_TRUE(set.IsEmpty());
  CSelectionRuleBase* rule = set.GetRule(6);
  EXPECT_EQ(set.GetRule(6), rule);
  EXPECT_EQ(set.FindRule(6), rule);
  // FindRule only looks. Had it made the rule as GetRule does, the count below would be 2.
  EXPECT_EQ(set.FindRule(5), nullptr);
  EXPECT_TRUE(set.HasRule(6));
  EXPECT_EQ(set.GetCount(), 1);
  set.Clear();
  EXPECT_TRUE(set.IsEmpty());
}

TEST(SelectionRules, ColourListOperations) {
  CSelectionColorsRule rule;
  ScopedErrorRecorder errors;
  // Removing from an empty list is an error, but removing an absent colour from a filled list, as
  // with 9, 9, 9 below, returns 0 and changes nothing.
  EXPECT_EQ(rule.RemoveColor(1, 2, 3), ERR_FAILED);
  ASSERT_EQ(rule.AddColor(1, 2, 3), 0);
  EXPECT_EQ(rule.AddColor(1, 2, 3), ERR_FAILED);
  ASSERT_EQ(rule.AddColor(3, 2, 1), 0);
  EXPECT_EQ(rule.RemoveColor(9, 9, 9), 0);
  EXPECT_EQ(rule.GetColors().size(), 2u);
  EXPECT_EQ(rule.RemoveColor(1, 2, 3), 0);
  ASSERT_EQ(rule.GetColors().size(), 1u);
  EXPECT_EQ(rule.GetColors()[0].r, 3);

  // A record listing a colour twice fails at the second one.
  std::string bytes;
  // The option comes first, then the count and three bytes per colour. Both the first colour and
  // the option 2 must be undone when the second colour fails.
  PutInt32(bytes, 2);
  PutInt32(bytes, 2);
  bytes += std::string("\x05\x06\x07\x05\x06\x07", 6);
  CSelectionColorsRule read;
  EXPECT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return read.Read(2, file); }), ERR_FAILED);
  EXPECT_TRUE(read.GetColors().empty());
  EXPECT_EQ(read.GetOption(), 0);
}

TEST(SelectionRules, FeatureListOperations) {
  ScopedTraces traces;
  CSelectionFeaturesRule rule;
  EXPECT_TRUE(rule.AddEntry(SELFEATURE_t()));
  // A default entry already holds the codes 6 and 3, so this one is refused even though it brings
  // a trace. Kind 4 makes the next one a different entry.
  EXPECT_FALSE(rule.AddEntry(SELFEATURE_t(6, 3, TwoVertexTrace(traces))));
  EXPECT_TRUE(rule.AddEntry(SELFEATURE_t(6, 4, TwoVertexTrace(traces))));
  // The argument refers into the list being changed, so it must not be used once the entries have
  // moved. Otherwise the entry of kind 4 could be compared or removed by mistake.
  rule.RemoveEntry(rule.GetEntries()[0]);  // an entry of the list itself
  ASSERT_EQ(rule.GetEntries().size(), 1u);
  EXPECT_EQ(rule.GetEntries()[0].featureKind, 4);

  SELFEATURE_t entry(1, 1, TwoVertexTrace(traces));
  SELFEATURE_t& alias = entry;
  // The assignment must not free the old trace before copying it, since both sides share the one
  // trace here.
  entry = alias;  // onto itself: the trace stays
  ASSERT_NE(entry.trace, nullptr);
  EXPECT_EQ(RingCount(entry.trace), 2);
  entry = SELFEATURE_t(2, 2, nullptr);
  EXPECT_EQ(entry.trace, nullptr);
  rule.ClearEntries();
  EXPECT_TRUE(rule.GetEntries().empty());
}

TEST(SelectionRules, UnknownTypeIdsFailTheRead) {
  for (int32_t typeId : {7, 9, 1000, -5}) {
    std::string bytes;
    // The first of the two entries is a complete properties rule. It is read without trouble, but
    // must not remain in the set once the second id proves unknown.
    PutInt32(bytes, 2);
    PutInt32(bytes, 3);
    PutByte(bytes, 1);
    PutByte(bytes, 1);
    PutInt32(bytes, typeId);
    PutInt32(bytes, 1);
    ScopedErrorRecorder errors;
    CSelectionRules set;
    EXPECT_EQ(ReadInto(set, 3, bytes), ERR_FAILED);
    EXPECT_TRUE(set.IsEmpty());
  }
}

TEST(SelectionRules, TruncatedRecordsLeaveTheSetAsItWas) {
  ScopedTraces traces;
  CSelectionRules source;
  FillEveryRule(source, traces);
  const std::string written = Written(source);
  CSelectionRules held;
  // The held name makes partial results visible: a layer appended from a cut record would change
  // these bytes.
  ASSERT_EQ(RuleOf<CSelectionLayersRule>(held, 5)->AddLayer(u"held"), 0);
  const std::string heldBytes = Written(held);
  // Tries each length short of the full record, so the cut falls inside every field once, as well
  // as between fields.
  for (size_t length = 0; length < written.size(); ++length) {
    ScopedErrorRecorder errors;
    EXPECT_EQ(ReadInto(held, 3, written.substr(0, length)), ERR_BINARY_READ) << length;
    ASSERT_EQ(Written(held), heldBytes) << length;
  }
}

TEST(SelectionRules, ReadsFromAPipe) {
  ScopedTraces traces;
  CSelectionRules source;
  FillEveryRule(source, traces);
  const std::string written = Written(source);
  CSelectionRules read;
  // A pipe cannot be rewound or asked for its length, so reading has to work from front to back
  // without either.
  ASSERT_EQ(ReadFromPipe(written, [&](FILE* file) { return read.ReadCurrent(file); }), 0);
  EXPECT_EQ(Written(read), written);
  ScopedErrorRecorder errors;
  CSelectionRules partial;
  // The last four bytes are the set's flag, so dropping five also cuts the record of the features
  // rule before it.
  EXPECT_EQ(ReadFromPipe(written.substr(0, written.size() - 5), [&](FILE* file) { return partial.ReadCurrent(file); }),
            ERR_BINARY_READ);
  EXPECT_TRUE(partial.IsEmpty());
}

TEST(SelectionRules, CountsBeyondTheStreamAreRefused) {
  struct Case {
    int32_t typeId;
    std::string body;
  };
  std::string layers;
  // Each body ends right after its count. The read must fail for lack of data and not first make
  // room for the number of items claimed.
  PutInt32(layers, 1000000);
  std::string colors;
  PutInt32(colors, 0);
  // At three bytes per colour this count needs more than 32 bits can express, so a size worked out
  // in 32 bits would come out wrong.
  PutInt32(colors, 0x7FFFFFFF);
  std::string features;
  PutInt32(features, 2);
  // Times 4 bytes this is exactly 2 to the power of 32, which a 32-bit product would turn into 0.
  PutInt32(features, 0x40000000);
  for (const Case& c : {Case{5, layers}, Case{6, colors}, Case{8, features}}) {
    std::string bytes;
    PutInt32(bytes, 1);
    PutInt32(bytes, c.typeId);
    bytes += c.body;
    ScopedErrorRecorder errors;
    CSelectionRules set;
    EXPECT_EQ(ReadInto(set, 3, bytes), ERR_BINARY_READ) << c.typeId;
    EXPECT_TRUE(set.IsEmpty());
  }
  // The same check for the number of rules itself, with nothing at all behind it.
  std::string many;
  PutInt32(many, 0x7FFFFFFF);
  CSelectionRules set;
  ScopedErrorRecorder errors;
  EXPECT_EQ(ReadInto(set, 3, many), ERR_BINARY_READ);
}

TEST(SelectionRules, NullFilesAndShortWrites) {
  ScopedErrorRecorder errors;
  CSelectionRules set;
  EXPECT_EQ(set.Read(3, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(set.Write(nullptr), ERR_BINARY_WRITE);
  struct Case {
    int32_t typeId;
    int32_t readCode;
    int32_t writeCode;
  };
  // The codes for a null file differ between rules, and callers see the rule's own: types 1 to 5
  // tell reading from writing, while 6 and 8 use one code for both.
  for (const Case& c : {Case{1, -18, -17}, Case{2, -18, -17}, Case{3, -18, -17}, Case{4, -18, -17},
                        Case{5, -18, -17}, Case{6, -1, -1}, Case{8, -2, -2}}) {
    CSelectionRuleBase* rule = set.GetRule(c.typeId);
    EXPECT_EQ(rule->Read(3, nullptr), c.readCode) << c.typeId;
    EXPECT_EQ(rule->Write(nullptr), c.writeCode) << c.typeId;
  }
  EXPECT_EQ(set.GetRule(2)->ReadExtended(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(CSelectionFeaturesRule::ReadEntry(nullptr, nullptr), ERR_BAD_ARGUMENT);

  ScopedTraces traces;
  CSelectionRules full;
  FillEveryRule(full, traces);
  const size_t size = Written(full).size();
  // The capacity stays below the size of the record, so the whole never fits. Steps of 7 bytes
  // move the end of the space through different fields without trying each length.
  for (size_t capacity = 0; capacity < size; capacity += 7) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(full.Write(nullptr), ERR_BINARY_WRITE) << capacity;
  }
}
