// A run's dialogs: its notices and questions under the updater's caption, in
// the language the command line or the user's system chooses, or, in an
// unattended run, their texts written out with the answers given for the
// user.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/dialogs.h"

// One dialog text in each language (app/dialog_texts.h holds them all).
struct DialogMessage {
  DialogText japanese;
  DialogText english;

  const DialogText& In(DialogLanguage language) const {
    return language == DialogLanguage::English ? english : japanese;
  }
};

class Dialogs {
 public:
  // language: --lang's choice; without one each dialog asks
  // SystemDialogLanguage. unattended (--yes): no dialog is shown and
  // nothing is read; each text goes to unattendedText as lines, followed by
  // the answer for a question. The question to proceed is answered Yes; the
  // question to retry Yes the first time (one more round of passes), No
  // after that.
  // linePrefix: the unattended texts' lines begin with it (a run among
  // several).
  explicit Dialogs(std::optional<DialogLanguage> language = std::nullopt, bool unattended = false,
                   std::FILE* unattendedText = stderr, std::string linePrefix = std::string())
      : language_(language),
        unattended_(unattended),
        unattendedText_(unattendedText),
        prefix_(std::move(linePrefix)) {}

  // The language the next dialog is shown in.
  DialogLanguage Language() const;
  bool Unattended() const { return unattended_; }

  // Shows a notice under the updater's caption.
  void Show(const DialogMessage& text, NoticeKind kind);
  // Asks a yes/no question under the updater's caption; true only for Yes
  // (see AskYesNo).
  bool AskToProceed(const DialogMessage& text);
  // Asks whether to try a failed update again, as AskToProceed.
  bool AskToRetry(const DialogMessage& text);

 private:
  void WriteText(const DialogText& text) const;
  bool AnswerFor(const DialogText& text, bool answer) const;

  std::optional<DialogLanguage> language_;
  bool unattended_;
  std::FILE* unattendedText_;
  std::string prefix_;
  int retriesAnswered_ = 0;
};
