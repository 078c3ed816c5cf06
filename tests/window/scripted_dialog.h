// An open-file dialog for the window tests, answered from a script.
#ifndef QUARNEL_TESTS_WINDOW_SCRIPTED_DIALOG_H_
#define QUARNEL_TESTS_WINDOW_SCRIPTED_DIALOG_H_

#include <deque>
#include <optional>
#include <string>

#include "core/file_lists.h"

namespace quarnel {

// Answers the open-file dialog from a script; nullopt is a cancel.
class ScriptedDialog : public ChooseInputFile {
 public:
  std::optional<std::string> Choose() override {
    ++asked;
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<std::string>> answers;
  int asked = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_TESTS_WINDOW_SCRIPTED_DIALOG_H_
