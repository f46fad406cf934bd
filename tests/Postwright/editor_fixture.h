// Shared by the editor tests: a scratch folder, copies of the fixtures and
// recorders that answer message boxes, file dialogs and help.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filedialog.h"
#include "helpctl.h"
#include "msgbox.h"
#include "textconv.h"

namespace editortest {

inline std::u16string U16(const std::filesystem::path& path) { return TextConvUtf8ToWide(path.string()); }

inline std::filesystem::path DataDir() { return std::filesystem::path(TX_TEST_DATA_DIR) / "editor"; }

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh scratch folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pwedit-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Copy(const char* fixture, const std::string& as = "") const {
    const std::filesystem::path target = path_ / (as.empty() ? fixture : as);
    std::filesystem::copy_file(DataDir() / fixture, target);
    return target;
  }

 private:
  std::filesystem::path path_;
};

// Answers every message box with the next scripted answer (IDOK when none is
// left) and keeps the requests.
class BoxRecorder {
 public:
  explicit BoxRecorder(std::vector<int32_t> answers = {}) : answers_(std::move(answers)) {
    MsgBoxSetResponder([this](const MsgBoxRequest_t& request) {
      boxes.push_back(request);
      if (next_ < answers_.size()) return answers_[next_++];
      return static_cast<int32_t>(IDOK);
    });
  }
  ~BoxRecorder() { MsgBoxSetResponder(nullptr); }
  std::vector<MsgBoxRequest_t> boxes;

 private:
  std::vector<int32_t> answers_;
  size_t next_ = 0;
};

// Answers file dialogs with a path (empty: Cancel) and keeps the requests.
class FileDialogRecorder {
 public:
  explicit FileDialogRecorder(std::u16string answer) : answer_(std::move(answer)) {
    FileDialogSetResponder([this](const FileDialogRequest_t& request, std::u16string& chosen) {
      requests.push_back(request);
      if (answer_.empty()) return false;
      chosen = answer_;
      return true;
    });
  }
  ~FileDialogRecorder() { FileDialogSetResponder(nullptr); }
  std::vector<FileDialogRequest_t> requests;

 private:
  std::u16string answer_;
};

class HelpRecorder {
 public:
  HelpRecorder() {
    HelpSetResponder([this](const std::u16string& book, int32_t context) {
      calls.emplace_back(book, context);
      return true;
    });
  }
  ~HelpRecorder() { HelpSetResponder(nullptr); }
  std::vector<std::pair<std::u16string, int32_t>> calls;
};

}  // namespace editortest
