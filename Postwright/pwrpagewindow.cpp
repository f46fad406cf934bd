/*
 * Turns a page model's table of controls into a scrolling window and carries values between the
 * two. The constructor lays out rows, columns and groups and binds events; the first OnSetActive
 * fills the controls through OnInitDialog, and later ones refresh them from the model. A user's
 * edit goes from the event handler through UpdateData(true) into the model, which then supplies
 * new examples and enabling for ShowChanges. DoDataExchange moves plain values but only checks
 * block text, which travels through ReadBlock and PutBlocks instead. The page's ready flag keeps
 * most handlers from taking changes made while the controls are filled or torn down.
 */
#include "pwrpagewindow.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "myedit.h"
#include "numbertext.h"
#include "restable.h"
#include "wxtext.h"

namespace {

const wxColour kExampleBackground(229, 229, 229);

// Equal limits mean that there is no range: with 0 and 0 the value is exchanged without limits, so
// a range holding a single value cannot be expressed.
bool HasRange(const PageControl_t& control) { return control.maxValue > control.minValue; }

// Consecutive radio buttons of one item form a group.
bool SameGroup(const PageControl_t& a, const PageControl_t& b) {
  // The fields are compared as text, so equal names match even when their pointers differ. The
  // kinds are tested first because other controls may have a null field, from which no string can
  // be built.
  return a.kind == PAGECTL_RADIO && b.kind == PAGECTL_RADIO && std::u16string(a.field) == b.field;
}

// Whether the part from `first` up to the next marker of one of the kinds
// holds a block or an example, which then takes the room left.
bool PartGrows(const std::vector<PageControl_t>& controls, size_t first, std::initializer_list<PageControlKind> ends) {
  // A marker at `first` itself would end the scan at once, so callers pass the position after a
  // row or column marker. A `first` past the end gives false.
  for (size_t i = first; i < controls.size(); ++i) {
    if (std::find(ends.begin(), ends.end(), controls[i].kind) != ends.end()) break;
    if (controls[i].kind == PAGECTL_BLOCK || controls[i].kind == PAGECTL_EXAMPLE) return true;
  }
  return false;
}

// Serves only for minimum sizes. With a character height of 15, an edit of 6 lines gets (15 + 3) *
// 6 = 108 pixels.
int LineHeight(wxWindow* window) { return window->GetCharHeight() + 3; }

}  // namespace

// Only creates the controls; their values arrive when the page is first shown. The destructor
// still calls the page model, so the model must outlive this window.
CPWRPageWindow::CPWRPageWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPWRPage& page, int32_t index)
    : PlatformPage(parent, page.Caption(), page.DialogId()), m_sheet(sheet), m_page(page), m_nIndex(index) {
  BuildControls();
}

CPWRPageWindow::~CPWRPageWindow() {
  // Handlers that test IsReady do nothing from here on. The focus handler of a block would still
  // call ReadBlock on a page that is not ready, which is why m_bClosing is needed as well.
  m_page.SetReady(false);
  // The controls go while this window's members still stand: a control
  // losing the focus as it goes must not reach a half-destroyed page.
  m_bClosing = true;
  DestroyChildren();
}

// Null for an id without a window. The lookup uses find, since operator[] would add an empty entry
// that ShowEnabling could later dereference.
wxWindow* CPWRPageWindow::Control(int32_t id) const {
  const auto found = m_controls.find(id);
  return found == m_controls.end() ? nullptr : found->second;
}

// A control with an id has its text looked up in the dialog's resources, with the table's label
// passed along; one with id 0 shows the table's label as it stands. A null label gives an empty
// text.
std::u16string CPWRPageWindow::Label(const PageControl_t& control) const {
  if (!control.label) return {};
  return control.id ? ResLoadDialogText(DialogId(), control.id, control.label) : control.label;
}

// Nests sizers as the table is read: the page holds rows, a row holds columns, and a column holds
// groups and single controls. Markers may be left out, because a missing row or column is made
// when the first control needs it.
void CPWRPageWindow::BuildControls() {
  // A page taller or wider than the sheet's room scrolls.
  auto* content = new wxScrolledWindow(this, wxID_ANY);
  m_pContent = content;
  content->SetScrollRate(10, 10);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND);
  SetSizer(outer);

  auto* top = new wxBoxSizer(wxVERTICAL);
  const std::vector<PageControl_t>& controls = m_page.Controls();
  if (controls.empty()) {
    auto* caption = new wxStaticText(content, wxID_ANY, WxText(Caption()));
    caption->SetFont(caption->GetFont().Bold().Larger());
    top->Add(caption, 0, wxALL, 10);
  }
  // These three are the place reached so far. A new row clears the column and the target, so a
  // control that follows a row marker directly opens a column in that row and does not land in the
  // previous one.
  wxBoxSizer* row = nullptr;
  wxBoxSizer* column = nullptr;
  wxSizer* target = nullptr;
  wxWindow* targetParent = content;
  // `first`: the first control that the new row or column holds.
  const auto newRow = [&](size_t first) {
    row = new wxBoxSizer(wxHORIZONTAL);
    // Only the next row marker ends this scan, so a block in any column of the row makes the whole
    // row share the spare height. Proportion 0 keeps a row at its minimum height.
    top->Add(row, PartGrows(controls, first, {PAGECTL_ROW}) ? 1 : 0, wxEXPAND);
    column = nullptr;
    target = nullptr;
  };
  const auto newColumn = [&](size_t first) {
    if (!row) newRow(first);
    column = new wxBoxSizer(wxVERTICAL);
    // Here the next column ends the scan too, so spare width goes only to the columns that hold a
    // block or an example themselves.
    row->Add(column, PartGrows(controls, first, {PAGECTL_ROW, PAGECTL_COLUMN}) ? 1 : 0, wxEXPAND | wxALL, 4);
    target = column;
    // A group before this column may have left its static box as the parent.
    targetParent = content;
  };
  for (size_t i = 0; i < controls.size(); ++i) {
    const PageControl_t& control = controls[i];
    switch (control.kind) {
      case PAGECTL_ROW: newRow(i + 1); break;
      case PAGECTL_COLUMN: newColumn(i + 1); break;
      case PAGECTL_GROUP: {
        // Passing `i` and not `i + 1` is enough here, because a group marker does not end the scan
        // for growing parts.
        if (!column) newColumn(i);
        auto* box = new wxStaticBoxSizer(wxVERTICAL, content, WxText(Label(control)));
        column->Add(box, 0, wxEXPAND | wxALL, 2);
        target = box;
        // Controls inside a wxStaticBoxSizer are to be children of its box. The group stays the
        // target until the next group, column or row marker.
        targetParent = box->GetStaticBox();
        break;
      }
      default:
        if (!target) newColumn(i);
        AddControl(control, targetParent, target);
    }
  }
  content->SetSizer(top);
}

// The label takes the spare width, which lines the edits up at the right. Label and spin button
// are stored as companions under the edit's id, so that ShowEnabling switches them together with
// the edit.
void CPWRPageWindow::AddLabelled(const PageControl_t& control, wxWindow* parent, wxSizer* sizer, wxWindow* edit) {
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  if (control.label) {
    auto* label = new wxStaticText(parent, wxID_ANY, WxText(Label(control)));
    line->Add(label, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    m_companions[control.id].push_back(label);
  }
  line->Add(edit, 0, wxALIGN_CENTER_VERTICAL);
  if (control.spinId) {
    auto* spin =
        new wxSpinButton(parent, control.spinId, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
    // The spin button's own position plays no part: each click is one step.
    spin->SetRange(-1000000, 1000000);
    spin->SetValue(0);
    const int32_t spinId = control.spinId;
    spin->Bind(wxEVT_SPIN_UP, [this, spinId](wxSpinEvent& event) { OnSpin(spinId, true, event); });
    spin->Bind(wxEVT_SPIN_DOWN, [this, spinId](wxSpinEvent& event) { OnSpin(spinId, false, event); });
    line->Add(spin, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
    m_controls[control.spinId] = spin;
    m_companions[control.id].push_back(spin);
  }
  sizer->Add(line, 0, wxEXPAND | wxALL, 3);
}

// Creates one control, binds its events, adds it to the sizer and registers it by id. The handlers
// capture the table entry by value, so they do not depend on the reference passed in here.
void CPWRPageWindow::AddControl(const PageControl_t& control, wxWindow* parent, wxSizer* sizer) {
  wxWindow* window = nullptr;
  switch (control.kind) {
    case PAGECTL_BLOCK: {
      if (control.label) sizer->Add(new wxStaticText(parent, wxID_ANY, WxText(Label(control))), 0, wxLEFT | wxTOP, 4);
      auto* edit = new CMyEdit(parent, control.id, wxDefaultSize, (control.flags & PAGEFLAG_WRAP) != 0);
      // Zero in the table means a default: 280 pixels wide and 6 lines high.
      edit->SetMinSize(
          wxSize(control.width ? control.width : 280, LineHeight(edit) * (control.lines ? control.lines : 6)));
      edit->SetVariableListRunner([this](CMyEdit& target) { m_sheet.ShowVariablesList(&target); });
      edit->Bind(wxEVT_TEXT, [this, control](wxCommandEvent& event) {
        event.Skip();
        OnBlockChanged(control);
      });
      edit->Bind(wxEVT_SET_FOCUS, [edit, control](wxFocusEvent& event) {
        event.Skip();
        if (control.flags & PAGEFLAG_KEEP_SELECTION) return;
        // The caret stays where it was; only the selection goes.
        const long caret = edit->GetInsertionPoint();
        // Deferred until the focus event has been dealt with, so that the toolkit's own focus
        // handling cannot put a selection back afterwards. The caret is read beforehand and
        // carried along.
        edit->CallAfter([edit, caret]() {
          edit->SetSelection(caret, caret);
          edit->ShowPosition(caret);
        });
      });
      edit->Bind(wxEVT_KILL_FOCUS, [this, control](wxFocusEvent& event) {
        event.Skip();
        if (m_bClosing) return;
        // Leaving the block either counts as a full change, with new examples and enabling, or
        // just brings the model's text up to date without reporting an edit.
        if ((control.flags & PAGEFLAG_CHANGE_ON_LEAVE) && m_page.IsReady()) {
          OnBlockChanged(control);
        } else {
          ReadBlock(control.id);
        }
      });
      sizer->Add(edit, 1, wxEXPAND | wxALL, 4);
      window = edit;
      break;
    }
    case PAGECTL_EXAMPLE: {
      if (control.label) sizer->Add(new wxStaticText(parent, wxID_ANY, WxText(Label(control))), 0, wxLEFT | wxTOP, 4);
      auto* edit = new wxTextCtrl(parent, control.id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
      edit->SetMinSize(
          wxSize(control.width ? control.width : 280, LineHeight(edit) * (control.lines ? control.lines : 4)));
      edit->SetBackgroundColour(kExampleBackground);
      edit->SetForegroundColour(*wxBLACK);
      sizer->Add(edit, 0, wxEXPAND | wxALL, 4);
      window = edit;
      break;
    }
    case PAGECTL_STANDARD: {
      auto* button = new wxButton(parent, control.id, WxText(Label(control)));
      button->Bind(wxEVT_BUTTON, [this, control](wxCommandEvent&) { OnStandardClicked(control); });
      sizer->Add(button, 0, wxALL, 4);
      window = button;
      break;
    }
    case PAGECTL_TEXT:
    case PAGECTL_INT:
    case PAGECTL_REAL: {
      const int width = control.width ? control.width : (control.kind == PAGECTL_TEXT ? 120 : 90);
      // A text of several lines (CR LF in the member) gets a multi-line edit.
      const bool multiLine = control.kind == PAGECTL_TEXT && control.lines > 1;
      auto* edit = new wxTextCtrl(parent, control.id, wxEmptyString, wxDefaultPosition, wxSize(width, -1),
                                  multiLine ? wxTE_MULTILINE : 0);
      if (multiLine) edit->SetMinSize(wxSize(width, LineHeight(edit) * control.lines));
      // For a text, maxValue is a length and not a numeric limit; DoDataExchange passes the same
      // number to DdxText.
      if (control.kind == PAGECTL_TEXT && control.maxValue > 0) {
        DdxLimitPastes(edit, static_cast<int32_t>(control.maxValue));
      }
      edit->Bind(wxEVT_TEXT, [this, control](wxCommandEvent& event) { OnTextChanged(control, event); });
      AddLabelled(control, parent, sizer, edit);
      window = edit;
      break;
    }
    case PAGECTL_CHECK: {
      auto* box = new wxCheckBox(parent, control.id, WxText(Label(control)));
      box->Bind(wxEVT_CHECKBOX, [this, control](wxCommandEvent&) { OnCheckClicked(control); });
      sizer->Add(box, 0, wxALL, 4);
      window = box;
      break;
    }
    case PAGECTL_RADIO: {
      const auto& controls = m_page.Controls();
      const auto self =
          std::find_if(controls.begin(), controls.end(), [&](const PageControl_t& c) { return c.id == control.id; });
      // wxRB_GROUP starts a group that the following buttons join until the next button with that
      // style. Of three neighbours with the same field only the first gets it. Testing for the
      // first table entry keeps `self - 1` valid.
      const bool first = self == controls.begin() || !SameGroup(*(self - 1), control);
      auto* button = new wxRadioButton(parent, control.id, WxText(Label(control)), wxDefaultPosition, wxDefaultSize,
                                       first ? wxRB_GROUP : 0);
      button->Bind(wxEVT_RADIOBUTTON, [this, control](wxCommandEvent&) { OnRadioClicked(control); });
      sizer->Add(button, 0, wxALL, 4);
      window = button;
      break;
    }
    case PAGECTL_LIST: {
      auto* list = new wxListCtrl(parent, control.id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
      list->InsertColumn(0, WxText(ResLoadString(control.titleString)), wxLIST_FORMAT_LEFT, 350);
      // The row texts are consecutive resource strings: with firstRowString 100 and three rows,
      // strings 100, 101 and 102 are loaded. Their order in the resources must therefore match the
      // row numbers.
      for (int32_t row = 0; row < control.rowCount; ++row) {
        list->InsertItem(row, WxText(ResLoadString(control.firstRowString + row)));
      }
      wxRect rowRect;
      // An empty list has no row to measure, so the line height stands in. Five rows of 20 pixels
      // give a minimum height of 20 * 7 + 6 = 146.
      const int rowHeight = list->GetItemRect(0, rowRect) ? rowRect.height : LineHeight(list);
      list->SetMinSize(wxSize(control.width ? control.width : 280, rowHeight * (control.rowCount + 2) + 6));
      // Every click and every key counts, also one that keeps the selection;
      // the list's selection is read once the toolkit has moved it.
      const int32_t id = control.id;
      const auto clicked = [this, id](wxEvent& event) {
        event.Skip();
        CallAfter([this, id]() { OnListClicked(id); });
      };
      // Mouse events do not travel up to a parent window, and the generic wxListCtrl draws its
      // rows in a child window, so the clicks have to be caught there.
      for (wxWindow* child : list->GetChildren()) child->Bind(wxEVT_LEFT_UP, clicked);
      list->Bind(wxEVT_LIST_KEY_DOWN, clicked);
      sizer->Add(list, 0, wxEXPAND | wxALL, 4);
      window = list;
      break;
    }
    default: {
      auto* text = new wxStaticText(parent, control.id ? control.id : wxID_ANY, WxText(Label(control)));
      sizer->Add(text, 0, wxALL, 4);
      window = text;
    }
  }
  // The cast picks out every kind of edit at once: blocks, examples, texts and numbers. Pasted
  // text raises no character event; the change handlers pass it through KeepStorable.
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) {
    // A definition file holds one byte a character.
    edit->Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
      // Returning without Skip swallows the key. An e with an acute accent is 233 and passes, the
      // euro sign is 8364 and is dropped; keys without a character, such as the arrows, give
      // WXK_NONE and pass.
      if (event.GetUnicodeKey() != WXK_NONE && event.GetUnicodeKey() > 255) return;
      event.Skip();
    });
  }
  // Controls with id 0 are not registered, so the exchange and the enabling pass them by.
  if (control.id) m_controls[control.id] = window;
}

wxSize CPWRPageWindow::WholeSize() const {
  // The page laid out with its scrolled part as large as all of its controls
  // (a page may add controls of its own beside it).
  const wxSize scrolled = m_pContent->GetMinSize();
  // The scrolled window does not ask for the room of all its contents by itself, so its minimum is
  // raised for the one measurement below.
  m_pContent->SetMinSize(m_pContent->GetSizer()->GetMinSize());
  const wxSize whole = GetSizer()->GetMinSize();
  // Without this the page would keep demanding room for all its controls and would not shrink to
  // where it scrolls.
  m_pContent->SetMinSize(scrolled);
  return whole;
}

// Runs in both directions: saveAndValidate set means from the controls to the model, otherwise
// from the model to the controls. The page's exchange order, not the table order, decides which of
// several bad values is met first.
void CPWRPageWindow::DoDataExchange(DataExchange_t& dx) {
  const std::vector<PageControl_t>& controls = m_page.Controls();
  // The exchange stops at the first value that breaks its limits.
  for (size_t i : m_page.ExchangeOrder()) {
    if (dx.failed) break;
    const PageControl_t& control = controls[i];
    PageValue_t* value = control.field ? &m_page.Item(control.field) : nullptr;
    wxWindow* window = Control(control.id);
    // Row, column and group markers have no window and drop out here.
    if (!window) continue;
    auto* edit = dynamic_cast<wxTextCtrl*>(window);
    switch (control.kind) {
      case PAGECTL_EXAMPLE:
        // Examples go only to the window; the text is a local copy, so nothing can flow back into
        // the model.
        if (!dx.saveAndValidate) {
          std::u16string example = m_page.Example(control.id);
          DdxText(dx, edit, example);
        }
        break;
      case PAGECTL_TEXT:
        if (value) DdxText(dx, edit, value->text, static_cast<int32_t>(control.maxValue));
        break;
      case PAGECTL_BLOCK:
        // A line the saved file would not give back as written is refused.
        if (dx.saveAndValidate && value && edit) {
          // Checked with CR LF line ends, the form in which ReadBlock stores the text. The block's
          // value itself is not changed here.
          const std::u16string refusal = PwrPageBlockRefusal(control.field, WxLfToCrLf(WxToU16(edit->GetValue())));
          if (!refusal.empty()) DdxRefuse(dx, edit, refusal);
        }
        break;
      case PAGECTL_INT:
        if (!value) break;
        if (HasRange(control)) {
          DdxInt(dx, edit, value->integer, static_cast<int32_t>(control.minValue),
                 static_cast<int32_t>(control.maxValue));
        } else {
          DdxInt(dx, edit, value->integer);
        }
        break;
      case PAGECTL_REAL:
        if (value) ExchangeReal(dx, control, edit, *value);
        break;
      case PAGECTL_CHECK:
        if (value) DdxCheck(dx, static_cast<wxCheckBox*>(window), value->integer);
        break;
      case PAGECTL_RADIO: {
        // A group is exchanged once, at its first button.
        if (!value || (i > 0 && SameGroup(controls[i - 1], control))) break;
        std::vector<wxRadioButton*> group;
        // The neighbours are sought in the table and not in the exchange order, so the group is
        // complete wherever its first button comes up. With one field at positions 4 to 6,
        // position 4 gathers all three buttons, and 5 and 6 are skipped.
        for (size_t j = i; j < controls.size() && SameGroup(controls[j], control); ++j) {
          group.push_back(static_cast<wxRadioButton*>(Control(controls[j].id)));
        }
        DdxRadio(dx, group, value->integer);
        break;
      }
      default: break;
    }
  }
}

void CPWRPageWindow::ExchangeReal(DataExchange_t& dx, const PageControl_t& control, wxTextCtrl* edit,
                                  PageValue_t& value) {
  if (HasRange(control)) {
    DdxDouble(dx, edit, value.real, control.minValue, control.maxValue);
  } else {
    DdxDouble(dx, edit, value.real);
  }
}

// The edit holds plain LF line ends and the model CR LF, so each way needs its conversion. The
// text is taken without a check; DoDataExchange does the refusing.
void CPWRPageWindow::ReadBlock(int32_t id) {
  const PageControl_t* control = m_page.Control(id);
  auto* edit = dynamic_cast<wxTextCtrl*>(Control(id));
  PageValue_t* value = control && control->field ? &m_page.Item(control->field) : nullptr;
  if (edit && value) value->text = WxLfToCrLf(WxToU16(edit->GetValue()));
}

void CPWRPageWindow::PutBlocks() {
  for (const PageControl_t& control : m_page.Controls()) {
    if (control.kind != PAGECTL_BLOCK) continue;
    auto* edit = dynamic_cast<wxTextCtrl*>(Control(control.id));
    const PageValue_t* value = control.field ? &m_page.Item(control.field) : nullptr;
    // ChangeValue, unlike SetValue, raises no wxEVT_TEXT, so filling a block is not mistaken for
    // an edit by the user.
    if (edit && value) edit->ChangeValue(WxText(WxCrLfToLf(value->text)));
  }
}

void CPWRPageWindow::ShowExamples() {
  for (const PageControl_t& control : m_page.Controls()) {
    if (control.kind != PAGECTL_EXAMPLE) continue;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(Control(control.id))) {
      edit->ChangeValue(WxText(WxCrLfToLf(m_page.Example(control.id))));
    }
  }
}

void CPWRPageWindow::ShowEnabling() {
  for (const auto& [id, window] : m_controls) {
    const PageControl_t* control = m_page.Control(id);
    // The window map may hold ids for which the model has no control; their state is left alone.
    if (!control) continue;
    const bool enabled = m_page.IsControlEnabled(id);
    window->Enable(enabled);
    // For an id without companions, operator[] adds an empty list to m_companions. That does not
    // disturb the loop, which runs over m_controls.
    for (wxWindow* companion : m_companions[id]) companion->Enable(enabled);
  }
}

// Returns true when the text had to be changed. The corrected text is written with ChangeValue, so
// the text handlers that call this are not entered again.
bool CPWRPageWindow::KeepStorable(wxTextCtrl* edit) {
  std::u16string text = WxToU16(edit->GetValue());
  if (!PwrPageKeepStorable(text)) return false;
  const long caret = edit->GetInsertionPoint();
  edit->ChangeValue(WxText(text));
  // The corrected text may be shorter: a caret at 12 in a text that now ends at 10 goes to 10.
  edit->SetInsertionPoint(std::min<long>(caret, edit->GetLastPosition()));
  return true;
}

void CPWRPageWindow::SelectListRows() {
  for (const PageControl_t& control : m_page.Controls()) {
    if (control.kind != PAGECTL_LIST) continue;
    auto* list = dynamic_cast<wxListCtrl*>(Control(control.id));
    const int32_t row = m_page.ListSelection(control.id);
    // A negative row or one past the end leaves the list's selection as it is.
    if (!list || row < 0 || row >= list->GetItemCount()) continue;
    // Setting the state does not lead back to OnListClicked, which is bound only to mouse and key
    // events. The focus moves along, so the arrow keys go on from this row.
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
}

void CPWRPageWindow::OnListClicked(int32_t listId) {
  auto* list = dynamic_cast<wxListCtrl*>(Control(listId));
  if (!list || !m_page.IsReady()) return;
  const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // The values shown go into the model before it handles the row; read later, they would overwrite
  // what the selection changed. With no row selected, `row` is -1 and is passed on as such.
  UpdateData(true);
  m_page.OnListSelect(listId, static_cast<int32_t>(row), false);
  // The model has the last word on which row is selected, so its answer is shown and not simply
  // the row clicked.
  SelectListRows();
  PutBlocks();
  UpdateData(false);
  ShowChanges();
}

void CPWRPageWindow::OnInitDialog() {
  // The ids are gathered first, so that no loop over the page's controls is under way while
  // OnListSelect runs.
  std::vector<int32_t> lists;
  for (const PageControl_t& control : m_page.Controls()) {
    if (control.kind == PAGECTL_LIST) lists.push_back(control.id);
  }
  for (int32_t id : lists) m_page.OnListSelect(id, 0, true);
  SelectListRows();
  UpdateData(false);
  PutBlocks();
  // The examples are made from the model's values, so they are updated before ShowExamples fetches
  // them.
  if (m_page.HasExamples()) m_page.UpdateOutputExamples();
  ShowExamples();
  ShowEnabling();
  // Comes last, so that events raised while the controls are being filled do not count as edits.
  m_page.SetReady(true);
}

void CPWRPageWindow::OnSetActive() {
  m_sheet.SetActivePageIndex(m_nIndex);
  if (!m_bInitialised) {
    // Set before the call, so that a nested activation cannot initialise the page a second time.
    m_bInitialised = true;
    OnInitDialog();
  } else {
    // Values changed on other pages (the General page converts the feed
    // values) show, and so do the examples made from them.
    UpdateData(false);
    if (m_page.HasExamples()) m_page.UpdateOutputExamples();
    ShowExamples();
    ShowEnabling();
  }
  m_page.OnSetActive();
}

// Writes only the examples and the enabling. The edit in which the user is typing is not
// rewritten, so its text and caret stay as they are.
void CPWRPageWindow::ShowChanges() {
  ShowExamples();
  ShowEnabling();
}

void CPWRPageWindow::OnTextChanged(const PageControl_t& control, wxCommandEvent& event) {
  auto* edit = static_cast<wxTextCtrl*>(event.GetEventObject());
  KeepStorable(edit);
  if (!m_page.IsReady()) return;
  // A number still being typed ("-", ".", "-0.") is not taken yet.
  if (control.kind == PAGECTL_REAL && !(control.flags & PAGEFLAG_NO_NUMBER_TEST) &&
      !IsNumberTextComplete(WxToU16(edit->GetValue()))) {
    // While "-5" is being typed, the lone "-" ends here, and the model keeps its former value
    // without the exchange judging half a number.
    return;
  }
  ValueChanged();
}

void CPWRPageWindow::ValueChanged() {
  if (!m_page.IsReady()) return;
  UpdateData(true);
  m_page.OnValueChanged();
  ShowChanges();
}

void CPWRPageWindow::OnBlockChanged(const PageControl_t& control) {
  KeepStorable(static_cast<wxTextCtrl*>(Control(control.id)));
  if (!m_page.IsReady()) return;
  UpdateData(true);
  // The exchange above only checks the block, so its text has to be taken here, before the model
  // reacts to the change.
  ReadBlock(control.id);
  m_page.OnValueChanged();
  ShowChanges();
}

void CPWRPageWindow::OnCheckClicked(const PageControl_t& control) {
  if (!m_page.IsReady()) return;
  PageValue_t* value = control.field ? &m_page.Item(control.field) : nullptr;
  // Read before the exchange, which overwrites the member.
  const int32_t before = value ? value->integer : 0;
  UpdateData(true);
  // With this flag a click that leaves the stored value the same is not reported as an edit.
  if ((control.flags & PAGEFLAG_ONLY_ON_CHANGE) && value && value->integer == before) return;
  m_page.OnValueChanged();
  ShowChanges();
}

void CPWRPageWindow::OnRadioClicked(const PageControl_t& control) {
  PageValue_t* value = control.field ? &m_page.Item(control.field) : nullptr;
  const int32_t before = value ? value->integer : 0;
  // A refused exchange ends the click here, before the enabling or the examples are touched.
  if (!UpdateData(true)) return;
  ShowEnabling();
  // Clicking the button that is already chosen changes nothing, so it does not count as an edit.
  if (value && value->integer != before) {
    m_page.OnValueChanged();
    // A page may rebuild its blocks for the new choice.
    PutBlocks();
    ShowChanges();
  }
}

// Nothing is read from the window first. Earlier edits came in through their own events, and
// UpdateData(false) then puts the model's values over whatever the controls show, including a
// number only half typed.
void CPWRPageWindow::OnStandardClicked(const PageControl_t& control) {
  m_page.OnStandard(control.id);
  PutBlocks();
  UpdateData(false);
  ShowChanges();
}

void CPWRPageWindow::OnSpin(int32_t spinId, bool up, wxSpinEvent&) {
  // The typed value is taken first, so that the step starts from what the user sees.
  UpdateData(true);
  // When the model reports no step, the controls are left untouched.
  if (!m_page.OnSpinDelta(spinId, up)) return;
  UpdateData(false);
  ShowChanges();
}
