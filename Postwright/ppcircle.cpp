/*
 * Lets one edit, one example and one "Standard" button serve three plane blocks, and builds the
 * default text of those blocks. A click in the plane list sets CIRCLE_SwitchPlanes and points the
 * three controls at that plane's field. A change of output format rebuilds the blocks of all
 * planes, which m_nBlocksFormat detects by remembering the format last seen. Defaults and samples
 * are read from the sheet's record, while the enabling of controls reads the page's own items. The
 * free functions at the end hold the text rules and need no page.
 */
#include "ppcircle.h"

#include "pwr.h"
#include "pwrtabutil.h"
#include "pwrupgrade.h"

namespace {

constexpr int32_t kPlaneList = 1210;
constexpr int32_t kStandard = 1141;

// The block controls start on the XY field; ShowPlaneBlock later redirects them by their ids 1140,
// 1141 and 1103, which must stay the same in both places.
std::vector<PageControl_t> CircleControls() {
  const char16_t* block = PPCircleBlockField(PPCIRCLE_XY);
  constexpr int32_t kCodeLimit = 31;
  constexpr int32_t kCodeWidth = 80;
  const auto code = [&](int32_t id, const char16_t* label, const char16_t* field) {
    return PageWidth(PageText(id, label, field, kCodeLimit), kCodeWidth);
  };
  // The angle goes on at every keystroke, complete number or not.
  PageControl_t angle = PageEnabledUnless(PageWidth(PageReal(1145, nullptr, u"CIRCLE_LimitAngle", 0, 360), kCodeWidth),
                                          u"CIRCLE_LimitArcs", 0);
  angle.flags = PAGEFLAG_NO_NUMBER_TEST;
  constexpr int32_t kOnChange = PAGEFLAG_ONLY_ON_CHANGE;
  // Leaving the block counts as a change on this page.
  PageControl_t blockEdit = PageBlock(1140, u"Block Format", block, 4);
  blockEdit.flags = PAGEFLAG_CHANGE_ON_LEAVE;
  return {
      PageLayout(PAGECTL_COLUMN),
      PageList(kPlaneList, 415, 410, 3),
      blockEdit,
      PageStandard(kStandard, block),
      PageExample(1103, block, PAGESPLIT_DROP_BLANK, 3),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u" G Kode"),
      code(1054, u"Kode für Bogen im Uhrzeigersinn", u"CIRCLE_ClockwiseArcCode"),
      code(1056, u"Kode für Bogen gegen den Uhrzeigersinn", u"CIRCLE_CClockwiseArcCode"),
      PageLayout(PAGECTL_GROUP, u"Ebene Kode"),
      code(1058, u"XY", u"CIRCLE_XYPlaneCode"),
      code(1061, u"ZX", u"CIRCLE_ZXPlaneCode"),
      code(1060, u"YZ", u"CIRCLE_YZPlaneCode"),
      PageLayout(PAGECTL_GROUP),
      PageCheck(1131, u"Werte nur ausgeben, wenn Sie sich ändern", u"CIRCLE_Modal", kOnChange),
      PageCheck(1174, u"Bögen begrenzen auf Winkel ", u"CIRCLE_LimitArcs", kOnChange),
      angle,
      PageCheck(1213, u"-R für Bögen im UZS ben.", u"CIRCLE_SignedRadius", kOnChange),
      PageLayout(PAGECTL_ROW),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Ausgabe Format"),
      PageRadio(1125, u"I , J , K  und Radius", u"CIRCLE_Format", 0),
      PageRadio(1126, u"Nur I , J , K", u"CIRCLE_Format", 1),
      PageRadio(1127, u"Nur Radius", u"CIRCLE_Format", 2),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Bogenzentrum ( I, J, K )"),
      PageRadio(1094, u"Absolut", u"CIRCLE_ArcCenterCoordinate", 0),
      PageRadio(1096, u"Vektor vom Start zum Zentrum", u"CIRCLE_ArcCenterCoordinate", 1),
      PageRadio(1095, u"Vektor vom Zentrum z. Start", u"CIRCLE_ArcCenterCoordinate", 2),
      PageRadio(1097, u"Ungericht. Vektor v. Start z. Zentrum", u"CIRCLE_ArcCenterCoordinate", 3),
  };
}

}  // namespace

CPPCircle::CPPCircle() : CPWRPage(u"Circle", 159) {
  // The plane list chooses the block the edit shows.
  SetControls(CircleControls(), {u"CIRCLE_SwitchPlanes", u"CIRCLE_BlockZX", u"CIRCLE_BlockYZ"});
  // No button of the two groups is selected before the record fills the page.
  Item(u"CIRCLE_ArcCenterCoordinate").integer = -1;
  // -1 matches none of the button values 0 to 2 here and 0 to 3 above; it also keeps the centre
  // buttons disabled, since PPCircleArcCenterEnabled(-1) is false.
  Item(u"CIRCLE_Format").integer = -1;
}

int32_t CPPCircle::SelectedPlane() const { return Item(u"CIRCLE_SwitchPlanes").integer; }

void CPPCircle::ShowPlaneBlock() {
  const char16_t* block = PPCircleBlockField(SelectedPlane());
  // The block name is not null here as long as the plane is 0 to 2, which OnListSelect ensures
  // before it calls this.
  for (int32_t id : {1140, kStandard, 1103}) SetControlField(id, block);
}

bool CPPCircle::IsControlEnabled(int32_t id) const {
  // Two formats of the three enable the centre buttons.
  const PageControl_t* control = Control(id);
  // Matching by field covers the four centre buttons without listing their ids. Layout entries may
  // carry no field, and a string_view must not be built from a null pointer, hence the test before
  // it.
  if (control && control->field && std::u16string_view(control->field) == u"CIRCLE_ArcCenterCoordinate") {
    return PPCircleArcCenterEnabled(Item(u"CIRCLE_Format").integer);
  }
  return CPWRPage::IsControlEnabled(id);
}

std::u16string CPPCircle::StandardBlock(int32_t) const {
  // Order and format come from the record, not from the page's items, so a value not yet taken
  // over into the record has no effect on the text. Without a sheet or record the default is
  // empty.
  const POSTDEF_t* definition = Sheet() ? Sheet()->Definition() : nullptr;
  if (!definition) return {};
  return PPCircleStandardBlock(SelectedPlane(), definition->MOTION_Order, definition->CIRCLE_Format);
}

void CPPCircle::OnStandard(int32_t buttonId) {
  const POSTDEF_t* definition = Sheet() ? Sheet()->Definition() : nullptr;
  if (definition) {
    // Relies on the plane numbers being consecutive from XY to YZ. The planes not shown are
    // rebuilt too, as a block made for another format would otherwise stay behind them, and edits
    // to those blocks are lost.
    for (int32_t plane = PPCIRCLE_XY; plane <= PPCIRCLE_YZ; ++plane) {
      Item(PPCircleBlockField(plane)).text =
          PPCircleStandardBlock(plane, definition->MOTION_Order, definition->CIRCLE_Format);
    }
    // Marks the blocks as built for this format, so the next change of some other value does not
    // rebuild them.
    m_nBlocksFormat = definition->CIRCLE_Format;
  }
  CPWRPage::OnStandard(buttonId);
}

void CPPCircle::SetSampleVariables(int32_t) {
  if (Sheet()) PPCircleSetSamples(Sheet()->Definition(), Sheet()->SampleTable());
}

void CPPCircle::OnValueChanged() {
  // Changes reported while the page is being filled are ignored; they would otherwise rebuild
  // blocks over the record's own text.
  if (!IsReady()) return;
  CPWRPage::OnValueChanged();
  // Only the format buttons change the format, and they report only a change.
  const int32_t format = Item(u"CIRCLE_Format").integer;
  const bool formatChanged = m_nBlocksFormat != format;
  // Stored here as well because OnStandard leaves the member alone when there is no record; each
  // later change would then pass for a new format.
  m_nBlocksFormat = format;
  if (formatChanged) OnStandard(kStandard);
}

void CPPCircle::OnListSelect(int32_t listId, int32_t row, bool opening) {
  if (listId != kPlaneList) return;
  PageValue_t& plane = Item(u"CIRCLE_SwitchPlanes");
  // The page opens on plane XY whatever the record held.
  plane.integer = opening ? PPCIRCLE_XY : PPCirclePlaneFromRow(row, PPCirclePlaneFromRow(plane.integer, 0));
  ShowPlaneBlock();
  if (opening) {
    // The format found on opening becomes the baseline. With the initial -1 left in place, the
    // first edit of any value would count as a format change and replace the blocks.
    m_nBlocksFormat = Item(u"CIRCLE_Format").integer;
    return;
  }
  OnValueChanged();
}

int32_t CPPCircle::ListSelection(int32_t) const { return SelectedPlane(); }

const char16_t* PPCircleBlockField(int32_t plane) {
  switch (plane) {
    case PPCIRCLE_XY: return u"CIRCLE_BlockXY";
    case PPCIRCLE_ZX: return u"CIRCLE_BlockZX";
    case PPCIRCLE_YZ: return u"CIRCLE_BlockYZ";
    default: return nullptr;
  }
}

int32_t PPCirclePlaneFromRow(int32_t selectedRow, int32_t previousPlane) {
  return PPCircleBlockField(selectedRow) ? selectedRow : previousPlane;
}

namespace {

// The offsets follow each plane's own axis order, so ZX has K before I.
const char16_t* CentreOffsets(int32_t plane) {
  switch (plane) {
    case PPCIRCLE_XY: return u"[NEXT_I][NEXT_J]";
    case PPCIRCLE_ZX: return u"[NEXT_K][NEXT_I]";
    case PPCIRCLE_YZ: return u"[NEXT_J][NEXT_K]";
    default: return u"";
  }
}

}  // namespace

std::u16string PPCircleArcBlock(int32_t plane, const std::u16string& axes, int32_t format) {
  std::u16string block = u"[CIR_PLANE]\r\n[G_CODE]" + axes;
  // Format 0 passes both tests and gets offsets and radius, 1 gets offsets, 2 gets the radius. Any
  // other value, such as -1, ends after the axes.
  if (format == 0 || format == 1) block += CentreOffsets(plane);
  if (format == 0 || format == 2) block += u"[NEXT_R]";
  return block;
}

std::u16string PPCircleStandardBlock(int32_t plane, int32_t motionOrder, int32_t format) {
  return PPCircleArcBlock(plane, PwrUpgradeCoordinatePart(motionOrder), format);
}

std::u16string PPCirclePlaneSample(const std::u16string& xy, const std::u16string& zx, const std::u16string& yz) {
  std::u16string joined;
  int taken = 0;
  const std::u16string* codes[3] = {&xy, &zx, &yz};
  for (int i = 0; i < 3; ++i) {
    const std::u16string& code = *codes[i];
    // An empty code counts as seen and is skipped. "G17", "G18", "G18" gives "{G17/G18}", three
    // equal codes give "G17" without braces, and three empty ones give an empty text.
    bool seen = code.empty();
    for (int before = 0; before < i && !seen; ++before) seen = *codes[before] == code;
    if (seen) continue;
    joined += (taken++ ? u"/" : u"") + code;
  }
  return taken >= 2 ? u"{" + joined + u"}" : joined;
}

void PPCircleSetSample(POSTVARTABLE_t* table, const char16_t* name, const std::u16string& text) {
  POSTVAR_t* var = nullptr;
  // A null table or an unknown name leaves everything as it was.
  if (table && TabFind(table, name, &var) == 1) TabSetString(var, text.c_str());
}

void PPCircleSetSamples(const POSTDEF_t* definition, POSTVARTABLE_t* table) {
  if (!definition) return;
  PPCircleSetSample(table, u"[G_CODE]",
                    PwrTabUtilChoiceSample(definition->CIRCLE_ClockwiseArcCode, definition->CIRCLE_CClockwiseArcCode));
  PPCircleSetSample(table, u"[CIR_PLANE]",
                    PPCirclePlaneSample(definition->CIRCLE_XYPlaneCode, definition->CIRCLE_ZXPlaneCode,
                                        definition->CIRCLE_YZPlaneCode));
}

bool PPCircleArcCenterEnabled(int32_t format) { return format == 0 || format == 1; }
