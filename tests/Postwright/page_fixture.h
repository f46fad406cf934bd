// Shared by the page tests without a display: a host that gives pages what
// they use of a sheet (the factory definition, its sample table, the copy
// into the record, the modified counter and a Feed Rate page), and one page
// of every kind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pp4axismotion.h"
#include "ppcircle.h"
#include "ppcycles.h"
#include "ppfeedrate.h"
#include "ppgeneral.h"
#include "pphelixspiral.h"
#include "ppmisc.h"
#include "ppmotion.h"
#include "ppsetup.h"
#include "ppspindle.h"
#include "ppstartend.h"
#include "pptoolchange.h"
#include "ppvariable.h"
#include "pwr.h"
#include "pwrcuttercomp.h"
#include "pwrfields.h"
#include "pwrpagehost.h"
#include "pwrtabutil.h"
#include "pwrtransfer.h"
#include "tab.h"

namespace pagetest {

// Copies the pages it holds, in the order they were handed over, as the
// sheet copies all of its pages; the record's other blocks stay as loaded.
class PageHost : public CPWRPageHost {
 public:
  PageHost() {
    EXPECT_EQ(PwrCreate(&definition_), 0);
    EXPECT_EQ(TabCreate(&sampleTable_), 0);
    if (!definition_ || !sampleTable_) return;
    (void)PwrSetDefaults(definition_);  // the factory values always apply
    Hold(feedRate_, false);
  }
  ~PageHost() override {
    PwrFree(&definition_);
    TabDestroy(&sampleTable_);
  }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Takes the page: filled from the record, which then takes every held page
  // back; `ready`: changes count as they do once the page's window is open.
  void Hold(CPWRPage& page, bool ready = true) {
    if (std::find(pages_.begin(), pages_.end(), &page) == pages_.end()) {
      pages_.push_back(&page);
      page.SetSheet(this);
      PwrTransferDefinitionToPage(definition_, page);
      EXPECT_EQ(PagesToDefinition(), 0);
    }
    page.SetReady(ready);
  }

  POSTDEF_t* Definition() const override { return definition_; }
  POSTVARTABLE_t* SampleTable() const override { return sampleTable_; }
  int PagesToDefinition() override {
    for (CPWRPage* page : pages_) ClearBlocks(*page);
    definition_->INFORMATION_Version = PWR_CURRENT_VERSION;
    for (CPWRPage* page : pages_) {
      const int copied = PwrTransferPageToDefinition(*page, definition_);
      if (copied < 0) return copied;
    }
    EXPECT_GE(PwrTabUtilBuild(definition_, &sampleTable_, sampleIndex_), 0);
    EXPECT_GE(PwrTabUtilReset(definition_, PWRTAB_PHASE_EDITOR, &sampleTable_), 0);
    return 0;
  }
  void MarkModified() override {
    ++modified_;
    saveEnabled_ = true;
  }
  CPPFeedRate& FeedRate() override { return feedRate_; }

  int32_t ModifiedCount() const { return modified_; }
  bool IsSaveEnabled() const { return saveEnabled_; }

 private:
  void ClearBlocks(CPWRPage& page) {
    for (const PageItem_t& item : page.Items()) {
      const PWRFIELD_t* field = item.kind == PAGEITEM_BLOCK ? PwrTransferField(item) : nullptr;
      if (field) PwrListClear(*PwrFieldList(definition_, *field));
    }
  }

  POSTDEF_t* definition_ = nullptr;
  POSTVARTABLE_t* sampleTable_ = nullptr;
  POSTVARINDEX_t sampleIndex_ = {};
  CPPFeedRate feedRate_;
  std::vector<CPWRPage*> pages_;
  int32_t modified_ = 0;
  bool saveEnabled_ = false;
};

// One page of every kind, held by a host of its own.
struct AllPages {
  AllPages() {
    for (CPWRPage* page : Pages()) host.Hold(*page);
  }
  std::vector<CPWRPage*> Pages() {
    return {&general,   &startEnd,   &toolChange, &setup,  &spindle, &host.FeedRate(), &motion, &circle, &helixSpiral,
            &multiAxis, &cutterComp, &cutMotion,  &cycles, &misc,    &variables};
  }

  PageHost host;
  CPPGeneral general;
  CPPStartEnd startEnd;
  CPPToolChange toolChange;
  CPPSetup setup;
  CPPSpindle spindle;
  CPPMotion motion;
  CPPCircle circle;
  CPPHelixSpiral helixSpiral;
  CPP4AxisMotion multiAxis;
  CPWRCutterComp cutterComp;
  CPWRCutMotionStartEnd cutMotion;
  CPPCycles cycles;
  CPPMiscellaneous misc;
  CPPVariable variables;
};

inline std::u16string SampleText(const CPWRPageHost& host, const char16_t* name) {
  POSTVAR_t* var = nullptr;
  return TabFind(host.SampleTable(), name, &var) == 1 ? std::u16string(var->StringValue) : u"<missing>";
}

inline void SetField(char16_t* field, std::u16string_view text) {
  text.copy(field, text.size());
  field[text.size()] = u'\0';
}

// One click of a decimal spin button: the field's value before and after.
struct SpinCase_t {
  int32_t spinId;
  const char16_t* field;
  double before;
  bool up;
  double after;
};

inline void ExpectSpinSteps(CPWRPage& page, const std::vector<SpinCase_t>& cases) {
  for (const SpinCase_t& c : cases) {
    page.Find(c.field)->real = c.before;
    EXPECT_TRUE(page.OnSpinDelta(c.spinId, c.up)) << c.spinId;
    EXPECT_DOUBLE_EQ(page.Find(c.field)->real, c.after) << c.spinId << " " << c.before;
  }
}

}  // namespace pagetest
