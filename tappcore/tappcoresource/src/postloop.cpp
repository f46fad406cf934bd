// The posting main loop: CPost::PostOperations and the two helpers it shares
// its rules with, CPost::OutputGotoList and CPost::SetToolpathZRange.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsextents.h"
#include "clslist.h"
#include "clsquery.h"
#include "error.h"
#include "file.h"
#include "mathutil.h"
#include "postarc.h"
#include "postblock.h"
#include "postcommand.h"
#include "postcycle.h"
#include "postdispatch.h"
#include "postengine.h"
#include "postexpr.h"
#include "postline.h"
#include "postmotion.h"
#include "postrefuse.h"
#include "postrotary.h"
#include "postslot.h"
#include "postvar.h"
#include "postwriters.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "ustr.h"

namespace {

// True when the toolpath names a rotary axis to wrap tool-axis positions onto.
bool HasRotaryAxis(const CLS_t* toolpath) {
  const POINT3_t& d = toolpath->rotaryAxisDir;
  return d.x * d.x + d.y * d.y + d.z * d.z > 1e-24;
}

using View = std::u16string_view;

constexpr int kFirstPassFedsets = 7;
constexpr int kToolNumberCapacity = 25;
constexpr int kNoSetup = -1;

// The environment read when a run starts.
struct LoopSettings {
  double zScale = 1;
  int angleModal = 0;
  bool setupBeforeToolChange = false;

  static LoopSettings FromEnvironment() {
    LoopSettings settings;
    if (const char* z = std::getenv("TXPOST_ZSCALEFACTOR")) settings.zScale = std::atof(z);
    if (const char* modal = std::getenv("TXPOST_ANGLE_MODAL")) settings.angleModal = std::atoi(modal);
    settings.setupBeforeToolChange = std::getenv("TCORPOST_SETUPBEFORETOOLCHANGE") != nullptr;
    return settings;
  }
};

View Keyword(const CLSToolOp_t* record) { return PostFieldView(ClsPayload<CLSTEXT_t>(record)->keyword); }

View Parameters(const CLSToolOp_t* record) { return PostFieldView(ClsPayload<CLSTEXT_t>(record)->params); }

// "%d\t" of a record number in the listing.
void WriteRecordNumber(int number, FILE* listing) {
  char text[16];
  char* end = std::to_chars(text, text + sizeof text - 1, number).ptr;
  *end++ = '\t';
  fwrite_unlocked(text, 1, static_cast<size_t>(end - text), listing);
}

// The listing line of a record, for the types the loop lists.
void WriteListingText(const CLSToolOp_t* record, int multiAxis, FILE* listing) {
  if (listing == nullptr) return;
  const void* payload = record->payload;
  switch (record->type) {
    case CLS_RAPID: ClsListingRapid(listing); break;
    case CLS_FEDRAT: ClsListingFedrat(static_cast<const CLSFEDRAT_t*>(payload), listing); break;
    case CLS_FEDSET: ClsListingFedset(static_cast<const CLSFEDRAT_t*>(payload), listing); break;
    case CLS_GOTO: ClsListingGoto(static_cast<const CLSGOTO_t*>(payload), listing); break;
    case CLS_GOTOAXIS: ClsListingGotoAxis(static_cast<const CLSGOTOAXIS_t*>(payload), listing); break;
    case CLS_GOTO5AX: ClsListingGoto5Ax(static_cast<const CLSGOTO5AX_t*>(payload), listing); break;
    case CLS_CIRCLE: ClsListingCircle(static_cast<const CLSCIRCLE_t*>(payload), listing); break;
    case CLS_HELIX: ClsListingHelix(static_cast<const CLSHELIX_t*>(payload), listing); break;
    case CLS_SPIRAL: ClsListingSpiral(static_cast<const CLSHELIX_t*>(payload), listing); break;
    case CLS_PAINT: ClsListingPaint(static_cast<const CLSPAINT_t*>(payload), listing); break;
    case CLS_TEXT: ClsListingText(static_cast<const CLSTEXT_t*>(payload), listing); break;
    case CLS_CYCLE: ClsListingCycle(static_cast<const CLSCYCLE_t*>(payload), listing); break;
    case CLS_THREAD: ClsListingThread(static_cast<const CLSTHREAD_t*>(payload), listing); break;
    case CLS_ROTAXIS: ClsListingRotAxisFor(multiAxis, static_cast<const CLSROTAXIS_t*>(payload), listing); break;
    case CLS_TLCHPT: ClsListingTlchpt(static_cast<const CLSTLCHPT_t*>(payload), listing); break;
    default: FilePrintf(listing, "\n"); break;
  }
}

// TOOLPATH_BOUNDS: six numbers "minX,minY,minZ,maxX,maxY,maxZ"; missing ones
// read as 0.
BOX_t ParseBounds(View text) {
  double values[6] = {};
  size_t at = 0;
  for (double& value : values) {
    if (at > text.size()) break;
    size_t comma = text.find(u',', at);
    if (comma == View::npos) comma = text.size();
    const std::u16string number(text.substr(at, comma - at));
    value = UStrToDouble(number.c_str());
    at = comma + 1;
  }
  return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

bool IsArcMotion(POSTVAR_t** index) { return PostGetMotionCode(index) >= 3; }

// The state of one run over a list of toolpaths.
class PostLoop {
 public:
  PostLoop(CPost& post, bool* force, int multiAxis, int arcFlag, POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
           FILE* listing, ARRAY_t* toolNumbers)
      : post_(post),
        force_(force),
        multiAxis_(multiAxis),
        arcFlag_(arcFlag),
        def_(def),
        table_(table),
        nc_(nc),
        listing_(listing),
        index_(post.GetSlotIndex()),
        toolNumbers_(toolNumbers),
        settings_(LoopSettings::FromEnvironment()) {}

  // The set-up commands of all toolpaths, before anything is written.
  int FirstPass(const PTRARRAY_t* toolpaths);
  void ProgramStart();
  void PostToolpath(CLS_t* toolpath, const CLS_t* next);
  void ProgramEnd() { PostWriteProgramEnd(def_, table_, nc_, nullptr, index_); }

 private:
  int FirstPassRecord(const CLSToolOp_t* record);
  int FirstPassText(const CLSToolOp_t* record);
  void Handle(CLSToolOp_t* record, CLS_t* toolpath);
  void HandleText(const CLSToolOp_t* record);
  int ToolChangeCount() const;
  bool HandleCoolantSwitch(const CLSTEXT_t* command);
  void Refuse(const CLSToolOp_t* record);
  void DropPendingArc();
  void HandleRotation(const CLSROTAXIS_t* rotation, const CLS_t* toolpath);
  void HandleRotaryTable(const CLSROTABL_t* table, const CLS_t* toolpath);
  void HandleCircle(const CLSCIRCLE_t* arc);
  void HandleCycle(const CLSCYCLE_t* cycle);
  void HandleThread(const CLSTHREAD_t* thread, CLS_t* toolpath);
  // The position sequence; false when the cycle look-ahead took the loop on
  // to the next hole at once.
  bool Position(const CLSToolOp_t* record, CLS_t* toolpath);
  bool PositionBlocks(int type, const void* payload, CLS_t* toolpath, bool afterArc);
  int ApplyPosition(int type, const void* payload, const CLS_t* toolpath, const bool* force);
  void WriteRecordBlock(int type, const CLS_t* toolpath, bool afterArc);
  void WriteMotionBlock(int type, const CLS_t* toolpath, bool afterArc);
  void WriteArcPieces(const CLSGOTO_t* end, CLS_t* toolpath);
  void WriteArcAsStraightMove();
  void WriteMotionPreamble();
  void WriteSetup();
  void SaveProgrammedFeed();
  void RestoreProgrammedFeed();

  CPost& post_;
  bool* force_;
  const int multiAxis_;
  const int arcFlag_;
  POSTDEF_t* def_;
  POSTVARTABLE_t* table_;
  FILE* nc_;
  FILE* listing_;
  POSTVAR_t** index_;
  ARRAY_t* toolNumbers_;
  const LoopSettings settings_;

  int recordNumber_ = 0;
  int positionSeen_ = 0;
  int pendingSetup_ = kNoSetup;
  int cycleActive_ = 0;
  int cycleContinuing_ = 0;
  int lastKind_ = -1;
  int toolChanges_ = 0;  // the command dispatcher's state
  // A SPINDL command was applied: after a tool change (whose macro may stop
  // the spindle) its spindle block is due again. Before any, no spindle
  // block is written that the CL does not ask for.
  bool spindleSeen_ = false;
  int pendingBits_ = 0;  // POST_ARC_HELIX, POST_ARC_SPIRAL
  CLSHELIX_t helix_{};
  CLSHELIX_t spiral_{};
  int angleUnchanged_ = 1;
  int twoRotations_ = 0;  // the block flag of the last GOTO5AX
  // The arc of the last CIRCLE record, waiting for its end position.
  bool arcPending_ = false;
  bool arcHasBlock_ = true;  // the definition has lines for it in its plane
  int arcBits_ = 0;
  CLSCIRCLE_t arc_{};
  // The CL point of the last GOTO, where an arc after it starts.
  bool havePoint_ = false;
  POINT3_t lastPoint_{};
  // The feed of the last FEDRAT, in force again when a cycle ends.
  bool haveProgrammedFeed_ = false;
  double programmedFeed_ = 0;
  // First-pass state.
  int fedsets_ = 0;
  bool partnoSeen_ = false;
  bool mopnmSeen_ = false;
  bool cutterSeen_ = false;
  bool foffsetSeen_ = false;
  bool loadtlSeen_ = false;
  PARTINFOCMD_t partInfo_{};
};

int PostLoop::FirstPass(const PTRARRAY_t* toolpaths) {
  PostCmdInitPartInfo(&partInfo_);
  for (int i = 0; i < toolpaths->count; ++i) {
    const auto* toolpath = static_cast<const CLS_t*>(toolpaths->items[i]);
    if (toolpath == nullptr || toolpath->records == nullptr) continue;
    const CLSToolOp_t* record = toolpath->records;
    do {
      ERR_PASS(FirstPassRecord(record));
      record = BsListNext(record);
    } while (record != toolpath->records);
  }
  return 0;
}

int PostLoop::FirstPassRecord(const CLSToolOp_t* record) {
  // A record that cannot be posted is refused in the second pass, where the
  // error is counted.
  switch (record->type) {
    case CLS_FEDSET:
      if (fedsets_ < kFirstPassFedsets && PostRecordIsPostable(record)) {
        ++fedsets_;
        WriteListingText(record, multiAxis_, listing_);
        PostSetFeedSet(ClsPayload<CLSFEDRAT_t>(record), def_, index_);
      }
      return 0;
    case CLS_TLCHPT:
      if (!PostRecordIsPostable(record)) return 0;
      WriteListingText(record, multiAxis_, listing_);
      PostSetToolChangePoint(ClsPayload<CLSTLCHPT_t>(record), def_, index_);
      return 0;
    case CLS_TEXT: return FirstPassText(record);
    default: return 0;
  }
}

int PostLoop::FirstPassText(const CLSToolOp_t* record) {
  const View keyword = Keyword(record);
  const CLSTEXT_t* command = ClsPayload<CLSTEXT_t>(record);
  if (!PostCommandIsPostable(command)) return 0;
  if (keyword == u"LOADTL") {
    LOADTLCMD_t load;
    PostCmdInitLoadtl(&load);
    int valueSlot = 0;
    PostCmdParseLoadtl(command->params, &load, &valueSlot);
    // A definition without the variable posts without it.
    if (!loadtlSeen_ && table_ != nullptr) (void)PwrTabUtilSetFirstToolNum(&load.toolNumber, table_);
    loadtlSeen_ = true;
    ERR_PASS(ArrayAppend(&load.toolNumber, toolNumbers_));
  } else if (table_ == nullptr) {
    return 0;
  } else if (keyword == u"PARTNO" && !partnoSeen_) {
    partnoSeen_ = true;
    PostCmdParsePartno(command->params, &partInfo_);
    PwrTabUtilSetPartNum(partInfo_.partNumber, table_);
  } else if (keyword == u"MOPNM" && !mopnmSeen_) {
    mopnmSeen_ = true;
    PostCmdParseMopnm(command->params, &partInfo_);
    (void)PwrTabUtilSetMopName(&partInfo_, table_);  // a definition without the variable posts without it
  } else if (keyword == u"CUTTER" && !cutterSeen_) {
    cutterSeen_ = true;
    CUTTERCMD_t cutter;
    PostCmdInitCutter(&cutter);
    PostCmdParseCutter(command->params, &cutter);
    (void)PwrTabUtilSetToolData(&cutter, table_);  // a definition without the variables posts without them
  } else if (keyword == u"FOFFSET" && !foffsetSeen_) {
    foffsetSeen_ = true;
    PostSetWorkOffsetNumber(command, def_, table_);
  }
  return 0;
}

void PostLoop::ProgramStart() {
  PostWriteProgramStart(def_, table_, nc_, nullptr, index_);
  if (def_->TOOLCHANGE_OutputToolListAsComments != 0) post_.WriteToolList(def_, table_, nc_, nullptr);
  PostSetRotationFeedLow(def_, index_);
}

void PostLoop::PostToolpath(CLS_t* toolpath, const CLS_t* next) {
  // A toolpath without motion leaves the range "UNDEFINED", as the run expects.
  if (table_ != nullptr) (void)post_.SetToolpathZRange(def_, table_, toolpath);
  PostSetRotationAxis(&toolpath->rotaryAxisDir, def_, index_);
  PostSetToolName(toolpath->toolName, index_);
  PostSetNextToolName(next != nullptr ? next->toolName : nullptr, index_);
  PostSetSetupFrame(def_, &toolpath->msys, index_);
  if (toolpath->records != nullptr) post_.ApplyCoolant(def_, table_, toolpath->records);
  lastKind_ = -1;
  while (toolpath->records != nullptr) {
    CLSToolOp_t* record = nullptr;
    if (BsListPopFirst(&toolpath->records, &record) != 0 || record == nullptr) break;
    if (listing_ != nullptr) WriteRecordNumber(recordNumber_, listing_);
    ++recordNumber_;
    Handle(record, toolpath);
    ClsRecycleRecord(toolpath, &record);
  }
}

void PostLoop::Handle(CLSToolOp_t* record, CLS_t* toolpath) {
  const void* payload = record->payload;
  if (payload == nullptr && ClsPayloadSize(record->type) > 0) {
    // A record that lost its values has nothing to post.
    if (listing_ != nullptr) FilePrintf(listing_, "\n");
    return;
  }
  if (!PostRecordIsPostable(record) ||
      (record->type == CLS_TEXT && !PostCommandIsPostable(ClsPayload<CLSTEXT_t>(record)))) {
    Refuse(record);
    return;
  }
  switch (record->type) {
    case CLS_RAPID:
      WriteListingText(record, multiAxis_, listing_);
      PostSetRapid(def_, index_);
      break;
    case CLS_FEDRAT: {
      WriteListingText(record, multiAxis_, listing_);
      const int due = PostSetFeed(static_cast<const CLSFEDRAT_t*>(payload), def_, listing_, index_);
      SaveProgrammedFeed();
      if (due != 0 || def_->GENERAL_ModalFeedrate == 0) PostWriteFeedBlock(def_, table_, nc_, listing_, index_);
      break;
    }
    case CLS_FEDSET:
      WriteListingText(record, multiAxis_, listing_);
      PostSetFeedSet(static_cast<const CLSFEDRAT_t*>(payload), def_, index_);
      break;
    case CLS_EXTRUSION:
      if (PostSlot(index_, SLOT_EXTRUSION) != nullptr)
        PostSetExtrusion(static_cast<const CLSEXTRUSION_t*>(payload)->amount, def_, index_);
      break;
    case CLS_GOTO:
    case CLS_GOTOAXIS:
    case CLS_GOTO5AX: Position(record, toolpath); break;
    case CLS_ROTAXIS: {
      const auto* rotation = static_cast<const CLSROTAXIS_t*>(payload);
      pendingSetup_ = rotation->mode;
      if (multiAxis_ != 0) *force_ = true;
      WriteListingText(record, multiAxis_, listing_);
      HandleRotation(rotation, toolpath);
      break;
    }
    case CLS_CIRCLE: HandleCircle(static_cast<const CLSCIRCLE_t*>(payload)); break;
    case CLS_HELIX:
      WriteListingText(record, multiAxis_, listing_);
      helix_ = *static_cast<const CLSHELIX_t*>(payload);
      PostSetHelixParams(&helix_, def_, index_);
      pendingBits_ |= POST_ARC_HELIX;
      break;
    case CLS_SPIRAL:
      WriteListingText(record, multiAxis_, listing_);
      spiral_ = *static_cast<const CLSHELIX_t*>(payload);
      // A lead of 0 makes no turns: the handler sets angle and turns to 0.
      PostSetSpiralParams(&spiral_, def_, index_);
      pendingBits_ |= POST_ARC_SPIRAL;
      break;
    case CLS_PAINT: WriteListingText(record, multiAxis_, listing_); break;
    case CLS_TEXT:
      WriteListingText(record, multiAxis_, listing_);
      HandleText(record);
      break;
    case CLS_CYCLE:
      WriteListingText(record, multiAxis_, listing_);
      HandleCycle(static_cast<const CLSCYCLE_t*>(payload));
      break;
    case CLS_THREAD:
      WriteListingText(record, multiAxis_, listing_);
      HandleThread(static_cast<const CLSTHREAD_t*>(payload), toolpath);
      break;
    case CLS_COLOR:
      PostApplyMotionMarker(record, &lastKind_, ClsFirstColorCode(toolpath), def_, table_, nc_, listing_, index_);
      break;
    case CLS_ROTABL:
      if (listing_ != nullptr) FilePrintf(listing_, "\n");
      HandleRotaryTable(static_cast<const CLSROTABL_t*>(payload), toolpath);
      break;
    default:
      // DWELL, ROTATE, FEED CHANGE and the rest: the definition has no block
      // for them.
      if (listing_ != nullptr) FilePrintf(listing_, "\n");
      break;
  }
}

void PostLoop::HandleText(const CLSToolOp_t* record) {
  const CLSTEXT_t* command = ClsPayload<CLSTEXT_t>(record);
  const View keyword = Keyword(record);
  if (keyword == u"CUTCOM") {
    PostWriteCutcomBlocks(command, def_, table_, nc_, listing_, index_);
  } else if (keyword == u"MACHCTRL") {
    PostWriteMachineControlBlocks(command, def_, table_, nc_, listing_, index_);
  } else if (keyword == u"INVTFEED") {
    if (Parameters(record) == u"ON") post_.RequestInverseTimeFeed();
    if (Parameters(record) == u"OFF") post_.OutputInverseTimeFeedOff(def_, table_, nc_, listing_);
  } else if (keyword == u"TOOLPATH_BOUNDS") {
    const BOX_t box = ParseBounds(Parameters(record));
    PostSetToolpathBounds(&box, def_, index_);
  } else if (keyword == u"FOFFSET") {
    PostApplyWorkOffsetCommand(command, def_, table_, nc_, listing_, index_, force_);
  } else if (keyword == u"SETUP") {
    PostSetSetupName(command, index_);
    if (PostSlot(index_, SLOT_WORK_OFFSET_PREFIX) != nullptr) PostVarMarkDone(PostSlot(index_, SLOT_WORK_OFFSET_CODE));
  } else if (keyword == u"COOLNT" && HandleCoolantSwitch(command)) {
    PostWriteCommentBlock(def_, table_, nc_, listing_, index_);
  } else {
    const int changesBefore = ToolChangeCount();
    PostDispatchCommand(toolNumbers_, &toolChanges_, command, def_, table_, nc_, index_, force_);
    if (keyword == u"SPINDL") spindleSeen_ = true;
    if (keyword == u"LOADTL" && spindleSeen_ && ToolChangeCount() != changesBefore)
      PostVarMarkPending(PostSlot(index_, SLOT_SPINDLE_BLK));
    PostWriteCommentBlock(def_, table_, nc_, listing_, index_);
    if (keyword == u"TEMPRE") PostWriteTemperatureBlocks(def_, table_, nc_, listing_, index_);
  }
}

// The tool changes made so far ("FLG_TLCHANGETIMES").
int PostLoop::ToolChangeCount() const {
  const POSTVAR_t* changes = PostSlot(index_, SLOT_FLG_TLCHANGETIMES);
  return changes != nullptr ? changes->IntValue : 0;
}

// COOLNT/ON and COOLNT/OFF, which name no coolant: ON brings back the
// coolant last named (flood when none was), OFF writes the off code of the
// coolant in force at once. False for any other COOLNT, which names its
// coolant and goes to the dispatcher.
bool PostLoop::HandleCoolantSwitch(const CLSTEXT_t* command) {
  COOLNTCMD_t coolant;
  PostCmdInitCoolnt(&coolant);
  PostCmdParseCoolnt(command->params, &coolant);
  POSTVAR_t* mode = PostSlot(index_, SLOT_COOLANT_MODE);
  POSTVAR_t* code = PostSlot(index_, SLOT_CLNT_CODE);
  if (mode == nullptr || code == nullptr || table_ == nullptr) return false;
  if (coolant.kind == COOLNT_OFF) {
    TabSetInt(mode, 0);
    PostSetCoolantOff(def_, table_);
    POSTVAR_t* off = nullptr;
    if (TabFind(table_, u"[COOLANT_OFF]", &off) == 1 && !PostVarText(off).empty())
      PostWriteBlock(u"[COOLANT_OFF]", def_, PostKindWithEob(*def_), table_, nc_, listing_, index_);
    return true;
  }
  if (coolant.kind != COOLNT_ON) return false;
  // A code of the definition, or the name the table starts with.
  const View named = PostVarText(code);
  if (named.empty() || named == u"[CLNT_CODE]") PostVarSetText(code, PostFieldView(def_->MISCELLANEOUS_CoolantFlood));
  TabSetInt(mode, coolant.timing == POSTCMD_NOW ? 3 : 2);
  return true;
}

// A record no block can be built from: listed, counted, and nothing else.
void PostLoop::Refuse(const CLSToolOp_t* record) {
  WriteListingText(record, multiAxis_, listing_);
  PostRefuseRecord(recordNumber_ - 1, listing_, index_);
  // Without its end an arc has nowhere to go; without its arc a helix's
  // data belongs to no arc.
  if (ClsIsPositionType(record->type)) DropPendingArc();
  if (record->type == CLS_CIRCLE) {
    pendingBits_ = 0;
    helix_ = {};
    spiral_ = {};
  }
}

void PostLoop::DropPendingArc() {
  if (!arcPending_) return;
  arcPending_ = false;
  pendingBits_ = 0;
  if (IsArcMotion(index_)) {
    const std::u16string mode(PostVarText(PostSlot(index_, SLOT_BEF_URMODE)));
    PostVarSetText(PostSlot(index_, SLOT_G_CODE), mode);
  }
}

// A rotation sets the angle in force: the tool axis it stands for becomes
// the one the next 4-axis position turns from. It writes no block itself,
// so the next position states the angle with every coordinate.
void PostLoop::HandleRotation(const CLSROTAXIS_t* rotation, const CLS_t* toolpath) {
  const double before = PostSlotValue(index_, SLOT_ABS_ANGLE, 0);
  PostSetRotation(multiAxis_, rotation, def_, index_);
  if (HasRotaryAxis(toolpath)) {
    PostTurnPreviousToolAxis(before, &toolpath->rotaryAxisDir, def_, index_);
    *force_ = true;
  }
}

void PostLoop::HandleRotaryTable(const CLSROTABL_t* table, const CLS_t* toolpath) {
  const double before = PostSlotValue(index_, SLOT_ABS_ANGLE, 0);
  PostApplyRotaryTable(table, def_, index_);
  POINT3_t axis = toolpath->rotaryAxisDir;
  if (!HasRotaryAxis(toolpath)) {
    const View named = PostFieldView(table->axis);
    axis = named == u"BAXIS" ? POINT3_t{0, 1, 0} : named == u"CAXIS" ? POINT3_t{0, 0, 1} : POINT3_t{1, 0, 0};
  }
  PostTurnPreviousToolAxis(before, &axis, def_, index_);
  *force_ = true;
}

void PostLoop::HandleCircle(const CLSCIRCLE_t* arc) {
  if ((pendingBits_ & POST_ARC_HELIX) != 0) {
    PostSetHelixAngle(&helix_, arc->radius, def_, index_);
    helix_ = {};
  }
  ClsListingCircle(arc, listing_);
  PostSetArc(pendingBits_, arc, def_, index_, arcFlag_, listing_);
  if ((pendingBits_ & POST_ARC_SPIRAL) != 0) {
    PostSetSpiralStartRadius(&spiral_, arc->radius, def_, index_);
    spiral_.lead = 0;
  }
  arcPending_ = true;
  arcHasBlock_ = PostArcHasBlock(def_, index_);
  arcBits_ = pendingBits_;
  arc_ = *arc;
}

void PostLoop::HandleCycle(const CLSCYCLE_t* cycle) {
  // A cycle starts, or ends, with its full lines.
  cycleContinuing_ = 0;
  // A cycle the definition has no codes for posts no cycle lines.
  (void)PostApplyCycleRecord(cycle, def_, listing_, index_, &cycleActive_);
  const POSTVAR_t* type = PostSlot(index_, SLOT_CYCL_TYPE);
  if (type != nullptr && type->IntValue == 30) {
    PostWriteCycleOff(def_, table_, nc_, listing_, index_);
    RestoreProgrammedFeed();
    // The cycle left the tool at its retract plane, not where the last
    // hole's position says: the next move states every coordinate.
    *force_ = true;
  }
}

void PostLoop::HandleThread(const CLSTHREAD_t* thread, CLS_t* toolpath) {
  // A thread the definition cannot write posts no cycle lines; the reset below runs all the same.
  (void)post_.OutputCycle(&recordNumber_, toolpath, thread, def_, table_, nc_, listing_, 0);
  if (PostSlot(index_, SLOT_CYCL_TYPE) != nullptr) {
    PostResetCycleState(def_, table_, nc_, listing_, index_);
    RestoreProgrammedFeed();
  }
  // The thread took its positions itself: an arc cannot start from here.
  havePoint_ = false;
}

// A cycle sets "[FEEDRATE]" to its own feed; the phase reset at its end marks
// the feed due again, and it must be the one programmed for the moves that
// follow, not the cycle's.
void PostLoop::SaveProgrammedFeed() {
  if (const POSTVAR_t* feed = PostSlot(index_, SLOT_FEEDRATE)) {
    programmedFeed_ = feed->DoubleValue;
    haveProgrammedFeed_ = true;
  }
}

void PostLoop::RestoreProgrammedFeed() {
  if (haveProgrammedFeed_) PostSetFeedNumber(PostSlot(index_, SLOT_FEEDRATE), programmedFeed_, *def_);
}

bool PostLoop::Position(const CLSToolOp_t* record, CLS_t* toolpath) {
  WriteListingText(record, multiAxis_, listing_);
  const bool afterArc = arcPending_;
  arcPending_ = false;
  const bool fromGoto = havePoint_;
  havePoint_ = false;
  // A tool-axis position in a toolpath without a rotary axis has nothing to
  // wrap onto: it is a plain position (wrapping would zero its X).
  int type = record->type;
  const void* payload = record->payload;
  CLSGOTO_t plain{};
  if (type == CLS_GOTOAXIS && !HasRotaryAxis(toolpath)) {
    const auto* axisPosition = ClsPayload<CLSGOTOAXIS_t>(record);
    plain.point = axisPosition->point;
    plain.flags = axisPosition->flags;
    plain.event = axisPosition->event;
    type = CLS_GOTO;
    payload = &plain;
  }
  if (afterArc && fromGoto && type == CLS_GOTO) WriteArcPieces(static_cast<const CLSGOTO_t*>(payload), toolpath);
  const bool going = PositionBlocks(type, payload, toolpath, afterArc);
  if (type == CLS_GOTO) {
    lastPoint_ = static_cast<const CLSGOTO_t*>(payload)->point;
    havePoint_ = true;
  }
  return going;
}

int PostLoop::ApplyPosition(int type, const void* payload, const CLS_t* toolpath, const bool* force) {
  switch (type) {
    case CLS_GOTO:
      return PostSetPosition(static_cast<const CLSGOTO_t*>(payload), settings_.zScale, positionSeen_, def_, index_,
                             force);
    case CLS_GOTOAXIS:
      return PostSetRotaryPosition(static_cast<const CLSGOTOAXIS_t*>(payload), toolpath, positionSeen_, def_,
                                   &toolpath->rotaryAxisPoint, &toolpath->rotaryAxisDir, &angleUnchanged_, index_,
                                   force);
    case CLS_GOTO5AX: {
      const auto* position = static_cast<const CLSGOTO5AX_t*>(payload);
      twoRotations_ = position->flags & 1;
      return PostSetMultiAxisPosition(position, positionSeen_, def_, index_, force);
    }
    default: return 0;
  }
}

bool PostLoop::PositionBlocks(int type, const void* payload, CLS_t* toolpath, bool afterArc) {
  int changed = ApplyPosition(type, payload, toolpath, force_);
  // A hole is drilled wherever it lies: one at the current position states
  // its coordinates again.
  const bool hole = type == CLS_GOTO && PostCycleInForce(index_);
  if (hole && changed == 0) {
    const bool all = true;
    changed = ApplyPosition(type, payload, toolpath, &all);
  }
  pendingBits_ = 0;
  positionSeen_ = 1;
  if (settings_.setupBeforeToolChange) WriteSetup();

  bool going = true;
  if (PostWriteToolChangeMacro(def_, table_, nc_, listing_, index_) > 0) {
    WriteMotionPreamble();
    WriteRecordBlock(type, toolpath, afterArc);
  } else if (changed > 0 || afterArc || hole) {
    // An arc's block is due even when it ends where it starts (a full circle).
    WriteMotionPreamble();
    WriteRecordBlock(type, toolpath, afterArc);
    if (def_->CYCLES_Optimize != 0 && cycleActive_ != 0) {
      if (PostOptimizeCycleLinks(def_, &toolpath->records, index_) == 0) {
        cycleContinuing_ = 1;
        going = false;
      } else {
        cycleContinuing_ = 0;
      }
    }
  }
  // After an arc the next record's own type says how it moves.
  if (afterArc && IsArcMotion(index_)) {
    const std::u16string mode(PostVarText(PostSlot(index_, SLOT_BEF_URMODE)));
    PostVarSetText(PostSlot(index_, SLOT_G_CODE), mode);
  }
  if (going) *force_ = false;
  return going;
}

void PostLoop::WriteMotionPreamble() {
  PostWriteSpindleBlock(def_, table_, nc_, listing_, index_);
  PostWriteCoolantNow(def_, table_, nc_, listing_, index_);
  post_.OutputInverseTimeFeedOn(def_, table_, nc_, listing_);
  if (!settings_.setupBeforeToolChange) WriteSetup();
}

void PostLoop::WriteSetup() {
  if (pendingSetup_ == kNoSetup) return;
  PostWriteSetupBlock(pendingSetup_, def_, table_, nc_, listing_, index_);
  pendingSetup_ = kNoSetup;
}

// A hole of a cycle in force goes out as the cycle's lines; the ordinary
// motion block follows when the cycle wrote at most one line.
void PostLoop::WriteRecordBlock(int type, const CLS_t* toolpath, bool afterArc) {
  if (PostWriteCycleBlock(cycleContinuing_, def_, table_, nc_, listing_, index_) < 1)
    WriteMotionBlock(type, toolpath, afterArc);
}

void PostLoop::WriteMotionBlock(int type, const CLS_t* toolpath, bool afterArc) {
  switch (type) {
    case CLS_GOTO:
      if (afterArc && !arcHasBlock_) {
        WriteArcAsStraightMove();
      } else {
        PostWriteMotionBlock(def_, table_, nc_, listing_, index_);
      }
      break;
    case CLS_GOTOAXIS:
      PostWriteRotaryMotionBlock(angleUnchanged_, settings_.angleModal, &toolpath->rotaryAxisDir, def_, table_, nc_,
                                 listing_, index_);
      break;
    case CLS_GOTO5AX: PostWriteMultiAxisMotionBlock(twoRotations_, def_, table_, nc_, listing_, index_); break;
    default: break;
  }
}

// An arc in a plane the definition writes no arc in: the end point is
// reached by a straight move, so the position stays right, and the run
// reports it.
void PostLoop::WriteArcAsStraightMove() {
  PostVarCount(PostSlot(index_, SLOT_TRANS_ERROR));
  if (listing_ != nullptr)
    FilePrintf(listing_, "No arc block for this plane: the arc is posted as a straight move\n\n");
  PostVarSetText(PostSlot(index_, SLOT_G_CODE), u"[LINEAR]");
  PostWriteMotionBlock(def_, table_, nc_, listing_, index_);
}

// An arc longer than one block may describe goes out as equal pieces; each
// piece but the last is a position of its own, the last is the record's.
void PostLoop::WriteArcPieces(const CLSGOTO_t* end, CLS_t* toolpath) {
  if (!arcHasBlock_) return;
  const double sweep = PostArcSweep(&arc_, &lastPoint_, &end->point);
  const int pieces = PostArcPieceCount(def_, arcBits_, &arc_.axis, sweep);
  for (int piece = 1; piece < pieces; ++piece) {
    CLSGOTO_t point{};
    point.point = PostArcPointAt(&arc_, &lastPoint_, &end->point, sweep, static_cast<double>(piece) / pieces);
    PostSetArc(arcBits_, &arc_, def_, index_, arcFlag_, nullptr);
    PositionBlocks(CLS_GOTO, &point, toolpath, true);
  }
  // The last piece's centre words are taken from where it starts.
  if (pieces > 1) PostSetArc(arcBits_, &arc_, def_, index_, arcFlag_, nullptr);
}

}  // namespace

int CPost::PostOperations(PTRARRAY_t* toolpaths, int multiAxis, int arcFlag, POSTDEF_t* def, POSTVARTABLE_t* table,
                          FILE* nc, FILE* listing) {
  PostSetPostingStatus(0);
  if (toolpaths == nullptr || def == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!PostIndexBuilt(slots_)) ERR_RETURN(ERR_NULL_OBJECT);
  ARRAY_t* toolNumbers = nullptr;
  ERR_PASS(ArrayCreate(sizeof(int), kToolNumberCapacity, kToolNumberCapacity, &toolNumbers));
  PostLoop loop(*this, &forceFullPosition_, multiAxis, arcFlag, def, table, nc, listing, toolNumbers);
  const int gathered = loop.FirstPass(toolpaths);
  if (gathered < 0) {
    ArrayFree(toolNumbers);
    ERR_RETURN(gathered);
  }
  loop.ProgramStart();
  for (int i = 0; i < toolpaths->count; ++i) {
    auto* toolpath = static_cast<CLS_t*>(toolpaths->items[i]);
    if (toolpath == nullptr) continue;
    const CLS_t* next = i + 1 < toolpaths->count ? static_cast<const CLS_t*>(toolpaths->items[i + 1]) : nullptr;
    loop.PostToolpath(toolpath, next);
  }
  // The definition's end code closes every program, as its start code opens it.
  loop.ProgramEnd();
  ArrayFree(toolNumbers);
  return PostGetPostingStatus();
}

int CPost::OutputGotoList(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, int modal, double zScale,
                          CLSToolOp_t** records, int) {
  if (records == nullptr || !PostReady(def, slots_)) ERR_RETURN(ERR_FAILED);
  if (*records == nullptr) return -1;
  CLSToolOp_t* first = nullptr;
  BsListPopFirst(records, &first);
  if (first->type != CLS_GOTO) {
    BsListPrepend(first, records);
    return 0;
  }
  const int changed = PostSetPosition(ClsPayload<CLSGOTO_t>(first), zScale, modal, def, slots_, nullptr);
  if (PostWriteToolChangeMacro(def, table, nc, listing, slots_) > 0) {
    PostWriteSpindleBlock(def, table, nc, listing, slots_);
    PostWriteCoolantNow(def, table, nc, listing, slots_);
    OutputInverseTimeFeedOn(def, table, nc, listing);
    PostWriteMotionBlock(def, table, nc, listing, slots_);
  } else if (changed > 0) {
    PostWriteSpindleBlock(def, table, nc, listing, slots_);
    PostWriteCoolantNow(def, table, nc, listing, slots_);
    OutputInverseTimeFeedOn(def, table, nc, listing);
    if (PostWriteCycleBlock(0, def, table, nc, listing, slots_) < 1)
      PostWriteMotionBlock(def, table, nc, listing, slots_);
  }
  ClsFreeRecord(&first);
  if (*records == nullptr) return -1;
  CLSToolOp_t* second = nullptr;
  BsListPopFirst(records, &second);
  if (second->type != CLS_GOTO) {
    BsListPrepend(second, records);
    return 0;
  }
  PostSetPosition(ClsPayload<CLSGOTO_t>(second), zScale, 1, def, slots_, nullptr);
  ClsFreeRecord(&second);
  return 0;
}

int CPost::SetToolpathZRange(POSTDEF_t* def, POSTVARTABLE_t* table, const CLS_t* toolpath) {
  if (!PostReady(def, slots_) || table == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t box;
  BoxInitEmpty(&box);
  if (ClsGetExtents(1, toolpath, &box) < 0) ERR_RETURN(ERR_FAILED);
  POSTVAR_t* minZ = PostSlot(slots_, SLOT_MOP_TOOLPATH_MIN_Z);
  POSTVAR_t* maxZ = PostSlot(slots_, SLOT_MOP_TOOLPATH_MAX_Z);
  if (BoxIsSet(&box) == 0) {
    PostVarSetText(minZ, u"UNDEFINED");
    PostVarSetText(maxZ, u"UNDEFINED");
    return -1;
  }
  const double u = PostUnitScale(slots_);
  const int decimals = def->MOTION_NumOfDecimalPlaces;
  PostSetMotionNumber(minZ, MathRoundToDecimals(box.minZ * u, decimals), *def);
  PostSetMotionNumber(maxZ, MathRoundToDecimals(box.maxZ * u, decimals), *def);
  return 0;
}
