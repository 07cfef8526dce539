// The answers of a run that no one can answer (no display, or an unattended run that locked the
// operator out): every question takes its safe answer (No, Cancel, or the preselected card
// address "auto", which searches every slot) and says so on standard error and in a status line.
// A message is written instead of waiting for OK: an error or a warning to standard error, an
// information (such as the summary of a bus run) to standard output.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/operator.h"
#include "base/status_display.h"

namespace isp {

class UnattendedAnswers {
 public:
  explicit UnattendedAnswers(std::FILE* err = stderr, std::FILE* out = stdout)
      : err_(err), out_(out) {}

  // Where a question that took its safe answer is noted as a status line; may be null.
  void set_status(StatusDisplay* status) { status_ = status; }

  // `kind`: "Error" or "Warning" (standard error, after the kind), or "" for an information
  // (standard output, as it is).
  void Message(std::string_view kind, std::string_view text);
  bool AskYesNo(std::string_view question);
  // The run answered `question` by itself (`answer` "Yes", `count` "1 of 3"): says so as a
  // safe answer is said.
  void NoteAnswerTaken(std::string_view question, std::string_view answer, std::string_view count);
  DialogAnswer ChooseDevice(const DeviceChoiceRequest& request);
  DialogAnswer ChooseAddress(const AddressChoiceRequest& request);
  bool ShowPortDialog(const PortDialogRequest& request);
  // The expander choice: the pre-checked lines and Ok. Each line is said with its tick ("[x]",
  // "[ ]", "[-]" for a line that cannot be chosen) on standard error and as a status line.
  bool ChooseExpanders(const ExpanderChoiceRequest& request);
  std::optional<std::string> InputText(std::string_view caption, std::string_view prompt);

 private:
  // Writes the answer taken to `question` on standard error and as the status mark of the
  // question's last line: "No (unattended)", "Yes (unattended, 1 of 3)".
  void Say(std::string_view question, std::string_view answer, std::string_view count);

  std::FILE* err_;
  std::FILE* out_;
  StatusDisplay* status_ = nullptr;
};

}  // namespace isp
