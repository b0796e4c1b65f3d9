// The answers tests give the dialogs of a run on an emulated machine, and the
// check that tells a Yes/No question from a box that shows OK only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"

namespace tk930s_test {

// True for a dialog that asks Yes or No; every other dialog of the updater
// shows OK only.
bool IsYesNoQuestion(const emu::DialogRecord& dialog);

// How a test answers the dialogs of a run: OK boxes with IDOK, questions
// with scripted answers taken in the order they are asked.
class DialogAnswers {
 public:
  // Questions take these answers, then afterLast once they run out.
  explicit DialogAnswers(std::vector<int> questions = {}, int afterLast = IDNO);

  // Questions named name (see DialogName) take these answers instead, then
  // afterLast once they run out.
  DialogAnswers& ForQuestion(const std::string& name, std::vector<int> answers, int afterLast = IDNO);

  // Called with every dialog before it is answered; it may throw to end the
  // run.
  DialogAnswers& BeforeEach(std::function<void(const emu::DialogRecord&)> look);

  // The answer to dialog; a question uses up one scripted answer.
  int Answer(const emu::DialogRecord& dialog);

 private:
  struct Queue {
    std::deque<int> answers;
    int afterLast = IDNO;
    int Take();
  };
  Queue questions_;
  std::map<std::string, Queue> named_;
  std::function<void(const emu::DialogRecord&)> beforeEach_;
};

// From now on machine's dialogs are answered as answers says.
void AnswerDialogs(emu::Machine& machine, DialogAnswers answers);

}  // namespace tk930s_test
