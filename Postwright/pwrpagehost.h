// What the definition pages use of the sheet that holds them, so that a page
// depends on these few things and not on the sheet with all its pages.
// CPWRPropertySheet is the host of the editor's pages; tests give pages a
// small host of their own.
#pragma once

#include <cstdint>

class CPWRPage;
class wxTextCtrl;
struct POSTDEF_t;
struct POSTVARTABLE_t;

// What a page model asks of its sheet.
class CPWRPageHost {
 public:
  virtual ~CPWRPageHost() = default;
  // The record the pages edit; null only when it could not be made.
  virtual POSTDEF_t* Definition() const = 0;
  // The sample values of the output examples.
  virtual POSTVARTABLE_t* SampleTable() const = 0;
  // Every page's members into the record, the sample table reset from it;
  // 0, or -7 when a block cannot be stored.
  [[nodiscard]] virtual int PagesToDefinition() = 0;
  // A page's edit: the modified counter up by one and Save enabled.
  virtual void MarkModified() = 0;
  // The Feed Rate page, whose feed limits the General page converts when the
  // units change.
  virtual CPWRPage& FeedRate() = 0;
};

// What a page's window asks of the sheet.
class CPWRPageWindowHost {
 public:
  virtual ~CPWRPageWindowHost() = default;
  // Runs the variable list for a block edit.
  virtual void ShowVariablesList(wxTextCtrl* edit) = 0;
  // The page at `index` (tab order) became the shown one: its number is the
  // help context.
  virtual void SetActivePageIndex(int32_t index) = 0;
};
