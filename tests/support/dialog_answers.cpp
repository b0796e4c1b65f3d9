// The scripted dialog answers of the tests.
#include "tests/support/dialog_answers.h"

#include <memory>
#include <utility>

#include "tests/support/in_process_run.h"

namespace tk930s_test {

// The low four bits of the flags hold the button set, so icon bits do not matter: 0x24, a Yes/No
// box with a question icon, gives 4 and counts as a question.
bool IsYesNoQuestion(const emu::DialogRecord& dialog) { return (dialog.flags & 0x0F) == MB_YESNO; }

DialogAnswers::DialogAnswers(std::vector<int> questions, int afterLast)
    : questions_{std::deque<int>(questions.begin(), questions.end()), afterLast} {}

DialogAnswers& DialogAnswers::ForQuestion(const std::string& name, std::vector<int> answers,
                                          int afterLast) {
  // A second call for the same name replaces the queue, dropping answers not yet taken.
  named_[name] = Queue{std::deque<int>(answers.begin(), answers.end()), afterLast};
  return *this;
}

DialogAnswers& DialogAnswers::BeforeEach(std::function<void(const emu::DialogRecord&)> look) {
  beforeEach_ = std::move(look);
  return *this;
}

int DialogAnswers::Queue::Take() {
  if (answers.empty()) return afterLast;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

int DialogAnswers::Answer(const emu::DialogRecord& dialog) {
  // This runs before an answer is taken, so a throw here leaves the queues as they were.
  if (beforeEach_) beforeEach_(dialog);
  if (!IsYesNoQuestion(dialog)) return IDOK;
  if (!named_.empty()) {
    auto named = named_.find(DialogName(dialog.text));
    // A named question leaves the general queue untouched, even when its own answers have run out.
    if (named != named_.end()) return named->second.Take();
  }
  return questions_.Take();
}

void AnswerDialogs(emu::Machine& machine, DialogAnswers answers) {
  // std::function may be copied; through the shared pointer all copies draw from the same queues.
  auto shared = std::make_shared<DialogAnswers>(std::move(answers));
  machine.dialogResponder = [shared](const emu::DialogRecord& dialog) { return shared->Answer(dialog); };
}

}  // namespace tk930s_test
