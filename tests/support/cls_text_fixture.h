// Test helpers for CL text: reading a toolpath from bytes and capturing what
// a writer puts into a file opened in text mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "scratch_dir.h"

// Reads the bytes as a CL file; *result (when given) gets the reader's code.
ToolpathPtr ReadClBytes(const std::string& bytes, int32_t* result = nullptr);

// The lines as a writer puts them into a file opened in text mode: each
// ended by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

// The bytes a writer puts into a file opened with UStrFOpen and mode "w"
// (text mode: a line feed is written as CR LF).
std::string CaptureText(const std::function<void(FILE*)>& write);

#ifdef TX_TEST_DATA_DIR
// The bytes of a file under tests/data ("" when it cannot be read); the
// folder is known to the test programs only.
inline std::string DataFile(const std::string& relativePath) {
  return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/" + relativePath);
}
#endif
