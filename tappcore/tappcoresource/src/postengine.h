// The posting engine object: it loads a post-processor definition, builds its
// post variables, and finishes a posting run with the error and warning
// counts in the listing. A host uses one object per run:
//   construct; AllocNames and write the three paths; optionally
//   CheckDefinitionFile and AddToolListEntry; Prepare (stop when negative);
//   open the NC and listing files, PostOperations, close them; Finish;
//   FreeBuffer.
//
// The engine posts the CL form of an operation: a toolpath read from CL text
// (PostReadClFile, or an operation's CL written with ClsWriteOperationCl and
// read back with ClsReadClText). That form holds GOTO4AX/GOTO5AX and rotation
// angles in degrees, CYCLE records whose cycle mark is their on flag, and
// the feeds, spindle, coolant, tool changes and cycle ends as the records the
// reader makes of the CL lines. A toolpath built in memory holds radians,
// cycles marked 0 and none of those records: handed in directly it would
// lose its feeds, spindle, coolant and cycles, so every host writes it as
// CL and reads it back first.
#pragma once

#include <cstdio>

#include "tab.h"

struct CLS_t;
struct CLSTHREAD_t;
struct CLSToolOp_t;
struct POSTDEF_t;
struct PTRARRAY_t;

// The name buffer: three paths of at most 2055 characters each.
constexpr int POST_NAME_SIZE = 2056;
constexpr int POST_NAME_OUTPUT = 0;
constexpr int POST_NAME_LISTING = POST_NAME_SIZE;
constexpr int POST_NAME_DEFINITION = 2 * POST_NAME_SIZE;
constexpr int POST_NAMES_LENGTH = 4 * POST_NAME_SIZE;

class CPost {
 public:
  // Takes the decimal character from TXPOST_DOT_CHAR when it is set and
  // makes an empty tool list (a failure is reported; the list is made later).
  CPost();
  // Frees the definition, the variables, the slot index and the tool list;
  // the name buffer is the host's (FreeBuffer).
  virtual ~CPost();
  CPost(const CPost&) = delete;
  CPost& operator=(const CPost&) = delete;

  // A zeroed buffer of POST_NAMES_LENGTH characters, kept and given out;
  // 0, or -7.
  [[nodiscard]] virtual int AllocNames(char16_t** names);
  // Frees *buffer and clears it; null does nothing. 0.
  virtual int FreeBuffer(char16_t** buffer);
  virtual int NoOp();
  // Loads the definition named in the buffer and builds its variables for a
  // run: 0; -2 when the definition file is missing, unreadable, not a
  // definition or cannot be read; -7 without memory. A failure leaves nothing
  // prepared.
  [[nodiscard]] virtual int Prepare();
  // Appends the error and warning counts to the listing and releases what
  // Prepare made. The number of errors counted (0 when none); -1 without a
  // prepared run or when the output file cannot be opened.
  [[nodiscard]] virtual int Finish();
  // The constructor's set-up again, with a new empty tool list; 0 or the
  // list's creation code.
  [[nodiscard]] virtual int Init();
  // Each flag becomes 0 when the file exists, may be written, and begins with
  // the header line of a definition (checked also for a read-only file).
  virtual void CheckDefinitionFile(const char16_t* path, int* notFound, int* notWritable, int* notDefinition);
  virtual POSTDEF_t* GetDefinition();
  virtual POSTVARTABLE_t* GetVariableTable();
  virtual char16_t* GetNames();
  // Adds a copy of a text not yet listed: 0 (also when listed already), 1
  // for a null text, -7 or the list's creation code.
  [[nodiscard]] virtual int AddToolListEntry(const char16_t* text);
  virtual void ClearToolList();
  // The tool list as comment blocks, each text written as it stands; the
  // result of the last block (0 without a prepared run or definition).
  virtual int WriteToolList(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing);
  // Applies the first COOLNT command of a toolpath's record ring (from its
  // first record) to the coolant variables; later ones are not looked at.
  virtual void ApplyCoolant(POSTDEF_t* def, POSTVARTABLE_t* table, CLSToolOp_t* records);
  // Posts a list of CL-form toolpaths (CLS_t*, null entries skipped) into
  // the open NC and listing (may be null) files: the set-up commands of all
  // of them, the program start and tool list, every record in order, and the
  // program end. multiAxis is the number of rotary axes of the rotation
  // records; arcFlag leaves arc radii unscaled by MOTION_ScaleFactorX.
  // Posting consumes the records: the toolpaths end empty and are posted
  // once. The posting status: 0, or -1 after an expression failed; -2 for a
  // null list or definition; -9 without a prepared run; -7 without memory.
  [[nodiscard]] virtual int PostOperations(PTRARRAY_t* toolpaths, int multiAxis, int arcFlag, POSTDEF_t* def,
                                           POSTVARTABLE_t* table, FILE* nc, FILE* listing);
  // Writes the first record of a list when it is a GOTO (freed), then takes
  // the position of a GOTO after it (freed) without writing; any other
  // record stays at the head. 0; -1 for an empty list, no run, or no record
  // after the first.
  [[nodiscard]] virtual int OutputGotoList(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing, int modal,
                                           double zScale, CLSToolOp_t** records, int unused);
  // A thread cycle: its variables and code, then the records after it in the
  // toolpath (numbered from *recordNumber, consumed) up to the end of the
  // thread. 1; 0 without a run, record or toolpath; -2 for a thread kind
  // other than 0-2; -3 for an empty code text.
  [[nodiscard]] virtual int OutputCycle(int* recordNumber, CLS_t* toolpath, const CLSTHREAD_t* thread, POSTDEF_t* def,
                                        POSTVARTABLE_t* table, FILE* nc, FILE* listing, int unused);
  // "[MOP_TOOLPATH_MIN_Z]" and "[MOP_TOOLPATH_MAX_Z]" from the toolpath's
  // extents in output units ("UNDEFINED" without motion). 0; -1 for extents
  // not computed or empty; -9 without a run, definition or table.
  [[nodiscard]] int SetToolpathZRange(POSTDEF_t* def, POSTVARTABLE_t* table, const CLS_t* toolpath);

  // "[INV_TIME_FEEDRATE_FLAG]": 0 off, 1 requested, 2 active.
  virtual int RequestInverseTimeFeed();
  // Writes "[INV_TIME_FEEDRATE_ON]" once when requested; 1, 0 without a run.
  virtual int OutputInverseTimeFeedOn(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing);
  // Writes "[INV_TIME_FEEDRATE_OFF]" while active; 1, 0 without a run.
  virtual int OutputInverseTimeFeedOff(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing);

  // The slot index of the prepared run (null before Prepare and after Finish).
  POSTVAR_t** GetSlotIndex() { return slots_; }
  int ToolListCount() const;
  const char16_t* ToolListEntry(int i) const;
  // Makes the next position treat every coordinate as changed.
  bool ForceFullPosition() const { return forceFullPosition_; }
  void SetForceFullPosition(bool force) { forceFullPosition_ = force; }

 private:
  void ReleasePrepared();
  [[nodiscard]] int CreateToolList();
  char16_t* Name(int offset) { return names_ + offset; }

  POSTVAR_t** slots_ = nullptr;
  char16_t* names_ = nullptr;
  POSTDEF_t* definition_ = nullptr;
  POSTVARTABLE_t* table_ = nullptr;
  PTRARRAY_t* toolList_ = nullptr;
  bool forceFullPosition_ = false;
};

// Parses a COOLNT parameter text and applies it to the coolant variables.
// The result of PwrTabUtilSetCoolant.
int PostApplyCoolantCommand(const POSTDEF_t* def, POSTVARTABLE_t* table, const char16_t* parameters);
