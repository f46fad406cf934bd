/*
 * Describes the page for motion with a rotary axis as a list of controls, each tied to a
 * GENERALMOTION field by name, and supplies its two default blocks. The constructor hands the list
 * to the base page. When a "Standard" button asks for its text, StandardBlock picks the linear or
 * the rapid default by the button's id.
 */
#include "pp4axismotion.h"

namespace {

// Used both in the control list and in StandardBlock, so the button and its default text cannot
// drift apart.
constexpr int32_t kLinearStandard = 1193;

// Shared by both defaults, which therefore differ just in their leading "[LINEAR]" or "[RAPID]".
constexpr const char16_t* kRotaryTail =
    u"[NEXT_X][NEXT_Y][NEXT_Z][ROTATION_AXIS][ROTATION_DIR][ANGLE][FEEDRATE_CODE][ROTATION_FEEDVALUE]";

std::vector<PageControl_t> MultiAxisControls() {
  // What a text field of the record holds.
  constexpr int32_t kTextLimit = 1023;
  // The same range as the decimal places of the other pages, so that posting
  // never trims to a negative number of places; the spin button keeps to it.
  PageControl_t decimals = PageInt(1189, u"# Dezimalstellen", u"GENERALMOTION_NumOfDecimalPlaces", 0, 8, 1190);
  decimals.spinMax = 8;
  // The standard formats are one line longer than the column is wide: they wrap.
  const auto block = [](int32_t id, const char16_t* field) {
    // The wrap flag is added with |= so that flags set by PageBlock stay.
    PageControl_t edit = PageBlock(id, u"Block Format", field, 4);
    edit.flags |= PAGEFLAG_WRAP;
    return edit;
  };
  // Edit, "Standard" button and example of one block belong together by naming the same field; a
  // renamed field must change in all three.
  return {
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Eilgang Block"),
      block(1144, u"GENERALMOTION_RapidBlock"),
      PageStandard(1143, u"GENERALMOTION_RapidBlock"),
      PageExample(1105, u"GENERALMOTION_RapidBlock", PAGESPLIT_DROP_BLANK, 3),
      PageLayout(PAGECTL_GROUP, u"Bewegung Block"),
      block(1198, u"GENERALMOTION_LinearBlock"),
      PageStandard(kLinearStandard, u"GENERALMOTION_LinearBlock"),
      PageExample(1199, u"GENERALMOTION_LinearBlock", PAGESPLIT_DROP_BLANK, 3),
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Winkelwert"),
      decimals,
      PageWidth(PageReal(1187, u"Skalierungsfaktor", u"GENERALMOTION_ScaleFactor", 0, 0, 1188, 1.0, 1.0), 150),
      PageEnabledUnless(PageCheck(1191, u"Nachkomma- nullen", u"GENERALMOTION_ShowTrailingZeros"),
                        u"GENERALMOTION_NumOfDecimalPlaces", 0),
      PageLayout(PAGECTL_GROUP, u"Drehachsenkode"),
      PageText(1182, u"Erste Achse", u"GENERALMOTION_Aaxis", kTextLimit),
      PageText(1183, u"Zweite Achse", u"GENERALMOTION_Baxis", kTextLimit),
      PageText(1184, u"Dritte Achse", u"GENERALMOTION_Caxis", kTextLimit),
      PageLayout(PAGECTL_GROUP, u"Rotation Richtung Code "),
      PageText(1185, u"Rotation im Uhrzeigersinn", u"GENERALMOTION_ClockwiseRotation", kTextLimit),
      PageText(1186, u"Rotation gegen Uhrzeigersinn", u"GENERALMOTION_CClockwiseRotation", kTextLimit),
      PageCheck(1231, u"Ignorieren in stetigen Rotationswerkzeugwegen", u"GENERALMOTION_IgnoreRotationDirMacro"),
  };
}

}  // namespace

CPP4AxisMotion::CPP4AxisMotion() : CPWRPage(u"Multi Axis Motion", 172) {
  SetControls(MultiAxisControls());
  Item(u"GENERALMOTION_IgnoreRotationDirMacro").integer = 1;
}

// Every id other than 1193 gets the rapid text, so another "Standard" button on this page would
// need its own case here.
std::u16string CPP4AxisMotion::StandardBlock(int32_t buttonId) const {
  return buttonId == kLinearStandard ? PP4AxisMotionLinearStandard() : PP4AxisMotionRapidStandard();
}

std::u16string PP4AxisMotionLinearStandard() { return std::u16string(u"[LINEAR]") + kRotaryTail; }

std::u16string PP4AxisMotionRapidStandard() { return std::u16string(u"[RAPID]") + kRotaryTail; }
