// Text forms of toolpath records in the CL line grammar (clsgrammar.h):
// the listing line of one record, the dump of a whole toolpath and the plain
// export of its moves and markers.
//
// The listing writers and the plain export write one byte a character (a
// wide text's units above 255 as '?'), the dump the same bytes through the
// wide formatted output; numbers "%f" and "%d" in the C locale. Lines end in
// "\n", which a file opened in text mode writes as CR LF. A null file or
// payload writes nothing; write failures go unnoticed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cls.h"

// Listing lines, one writer per record type.
void ClsListingRapid(FILE* file);                                    // RAPID
void ClsListingFedrat(const CLSFEDRAT_t* fedrat, FILE* file);        // FEDRAT/[unit,]feed
void ClsListingGoto(const CLSGOTO_t* position, FILE* file);          // GOTO/x,y,z
void ClsListingCircle(const CLSCIRCLE_t* arc, FILE* file);           // CIRCLE/centre,axis,radius
void ClsListingPaint(const CLSPAINT_t* paint, FILE* file);           // an empty line
void ClsListingText(const CLSTEXT_t* text, FILE* file);              // keyword/parameters
void ClsListingCycle(const CLSCYCLE_t* cycle, FILE* file);           // nothing
void ClsListingGotoAxis(const CLSGOTOAXIS_t* position, FILE* file);  // GOTO/x,y,z,i,j,k
void ClsListingHelix(const CLSHELIX_t* helix, FILE* file);           // HELIX/lead,total
void ClsListingSpiral(const CLSHELIX_t* spiral, FILE* file);         // SPIRAL/lead,total
void ClsListingRotabl(const CLSROTABL_t* table, FILE* file);         // ROTABL/axis,mode,angle,dir,fifth
void ClsListingRothed(const CLSROTABL_t* head, FILE* file);          // the same behind ROTHED/
// FEDSET/kind,value,unit; " APPROACH" keeps its leading blank, and an empty
// unit leaves the comma after the value at the line end.
void ClsListingFedset(const CLSFEDRAT_t* fedset, FILE* file);
void ClsListingStkbox(const CLSSTKBOX_t* box, FILE* file);    // STKBOX/corner1,corner2
void ClsListingTlchpt(const CLSTLCHPT_t* point, FILE* file);  // TLCHPT/x,y,z
// CYCLE/THREAD,style,side,V1,V2,V3,V5..V9,hand,direction,N1,V10,V11,N2 (no V4).
void ClsListingThread(const CLSTHREAD_t* thread, FILE* file);
// For 0 or 1 rotary axes ROT4AXIS/angle,direction whatever the mode; for 2
// as ClsListingRotAxis; for any other number nothing.
void ClsListingRotAxisFor(int32_t rotaryAxes, const CLSROTAXIS_t* rotation, FILE* file);
// Mode 0: ROT4AXIS/angle,direction; any other mode ROT5AXIS/ with both axes.
void ClsListingRotAxis(const CLSROTAXIS_t* rotation, FILE* file);
// GOTO5AX/tip,angle1,direction1,angle2,direction2: angles as stored, codes "%d".
void ClsListingGoto5Ax(const CLSGOTO5AX_t* position, FILE* file);

// The wide CL lines of every record without operation context (GOTO5AX with
// the secondary angle first; types without a line skipped). 0; nothing
// written for a null toolpath or file.
int32_t ClsDump(const CLS_t* toolpath, FILE* file);
// The RAPID, GOTO, CIRCLE and COLOR records as plain CL lines (markers as
// MARKER/<code name>), after "SEQNO/OFF" when sequenceNumbers is 0. The
// unused arguments are kept for the callers; context must not be null. 0;
// nothing written for a null toolpath, context or file.
int32_t ClsWriteSimpleCl(const void* unused1, const CLS_t* toolpath, const void* unused2, int32_t sequenceNumbers,
                         const void* context, FILE* file);
