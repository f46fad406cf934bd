/*
 * Passes CL text to the reader and collects a writer's output through temporary files, since both
 * work on a FILE handle.
 */
#include "cls_text_fixture.h"

#include "clsread.h"
#include "scratch_dir.h"
#include "ustr.h"

ToolpathPtr ReadClBytes(const std::string& bytes, int32_t* result) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // The reader must start at the first byte, not where the write ended.
  std::rewind(file);
  CLS_t* toolpath = nullptr;
  const int32_t code = ClsReadClText(file, &toolpath);
  std::fclose(file);
  if (result != nullptr) *result = code;
  return ToolpathPtr(toolpath);
}

std::string CaptureText(const std::function<void(FILE*)>& write) {
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("out.txt").c_str(), u"w");
  if (file == nullptr) return "";
  write(file);
  // Closing flushes the buffered output before the file is read back.
  std::fclose(file);
  return ReadBytes(dir.File("out.txt"));
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}
