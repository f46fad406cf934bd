// The posting engine object: it loads a post-processor definition, builds its
// post variables, and finishes a posting run with the error and warning
// counts in the listing. A host uses one object per run:
//   construct; AllocNames and write the three paths; optionally
//   CheckDefinitionFile and AddToolListEntry; Prepare (stop when negative);
//   post operations into the NC and listing files; Finish; FreeBuffer.
#pragma once

#include <cstdio>

#include "tab.h"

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
  virtual int AllocNames(char16_t** names);
  // Frees *buffer and clears it; null does nothing. 0.
  virtual int FreeBuffer(char16_t** buffer);
  virtual int NoOp();
  // Loads the definition named in the buffer and builds its variables for a
  // run: 0; -2 when the definition file is missing, unreadable, not a
  // definition or cannot be read; -7 without memory. A failure leaves nothing
  // prepared.
  virtual int Prepare();
  // Appends the error and warning counts to the listing and releases what
  // Prepare made. The number of errors counted (0 when none); -1 without a
  // prepared run or when the output file cannot be opened.
  virtual int Finish();
  // The constructor's set-up again, with a new empty tool list; 0 or the
  // list's creation code.
  virtual int Init();
  // Each flag becomes 0 when the file exists, may be written, and begins with
  // the header line of a definition (checked also for a read-only file).
  virtual void CheckDefinitionFile(const char16_t* path, int* notFound, int* notWritable,
                                   int* notDefinition);
  virtual POSTDEF_t* GetDefinition();
  virtual POSTVARTABLE_t* GetVariableTable();
  virtual char16_t* GetNames();
  // Adds a copy of a text not yet listed: 0 (also when listed already), 1
  // for a null text, -7 or the list's creation code.
  virtual int AddToolListEntry(const char16_t* text);
  virtual void ClearToolList();
  // The tool list as comment blocks, each text written as it stands; the
  // result of the last block (0 without a prepared run or definition).
  virtual int WriteToolList(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc, FILE* listing);
  // Applies the first COOLNT command of a toolpath's record ring (from its
  // first record) to the coolant variables; later ones are not looked at.
  virtual void ApplyCoolant(POSTDEF_t* def, POSTVARTABLE_t* table, CLSToolOp_t* records);
  // "[INV_TIME_FEEDRATE_FLAG]": 0 off, 1 requested, 2 active.
  virtual int RequestInverseTimeFeed();
  // Writes "[INV_TIME_FEEDRATE_ON]" once when requested; 1, 0 without a run.
  virtual int OutputInverseTimeFeedOn(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                      FILE* listing);
  // Writes "[INV_TIME_FEEDRATE_OFF]" while active; 1, 0 without a run.
  virtual int OutputInverseTimeFeedOff(POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                       FILE* listing);

  // The slot index of the prepared run (null before Prepare and after Finish).
  POSTVAR_t** GetSlotIndex() { return slots_; }
  int ToolListCount() const;
  const char16_t* ToolListEntry(int i) const;
  // Makes the next position treat every coordinate as changed.
  bool ForceFullPosition() const { return forceFullPosition_; }
  void SetForceFullPosition(bool force) { forceFullPosition_ = force; }

 private:
  void ReleasePrepared();
  int CreateToolList();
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
int PostApplyCoolantCommand(const POSTDEF_t* def, POSTVARTABLE_t* table,
                            const char16_t* parameters);
