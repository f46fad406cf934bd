// Shared by the page tests without a display: a sheet on the factory
// definition with its pages filled and ready, and its sample texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pwr.h"
#include "pwrpropertysheet.h"
#include "tab.h"

namespace pagetest {

// The pages filled from the factory definition, their windows not yet open.
inline std::unique_ptr<CPWRPropertySheet> FilledSheet() {
  auto sheet = std::make_unique<CPWRPropertySheet>(u"Postwright   x");
  sheet->AddPages();
  PwrSetDefaults(sheet->Definition());
  sheet->DefinitionToPages();
  sheet->PagesToDefinition();
  return sheet;
}

// The pages count changes as they do once their windows have opened.
inline std::unique_ptr<CPWRPropertySheet> ReadySheet() {
  auto sheet = FilledSheet();
  for (CPWRPage* page : sheet->Pages()) page->SetReady(true);
  return sheet;
}

inline std::u16string SampleText(CPWRPropertySheet& sheet, const char16_t* name) {
  POSTVAR_t* var = nullptr;
  return TabFind(sheet.SampleTable(), name, &var) == 1 ? std::u16string(var->StringValue) : u"<missing>";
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
