#include "ui/unattended_answers.h"

namespace isp {

void UnattendedAnswers::Message(std::string_view kind, std::string_view text) {
  // A box's text ends its lines in CR LF; a stream gets them with LF and one line break at the end.
  std::string lines;
  for (char c : text.substr(0, text.find_last_not_of("\r\n") + 1)) {
    if (c != '\r') lines += c;
  }
  if (kind.empty()) {
    std::fprintf(out_, "%.*s\n", int(lines.size()), lines.data());
  } else {
    std::fprintf(err_, "%.*s: %.*s\n", int(kind.size()), kind.data(), int(lines.size()),
                 lines.data());
  }
}

bool UnattendedAnswers::AskYesNo(std::string_view question) {
  Say(question, "No", "");
  return false;
}

void UnattendedAnswers::NoteAnswerTaken(std::string_view question, std::string_view answer,
                                        std::string_view count) {
  Say(question, answer, count);
}

void UnattendedAnswers::Say(std::string_view question, std::string_view answer,
                            std::string_view count) {
  std::string taken(answer);
  if (!count.empty()) taken += ", " + std::string(count);
  std::fprintf(err_, "%.*s\n  (no one to answer here: %s)\n", int(question.size()), question.data(),
               taken.c_str());
  if (status_) {
    // The question's last line ("Continue ?"), then the answer taken.
    std::string_view last = question.substr(0, question.find_last_not_of("\r\n ") + 1);
    const size_t cut = last.find_last_of("\r\n");
    if (cut != std::string_view::npos) last = last.substr(cut + 1);
    status_->ZQadd(std::string(last));
    std::string mark = std::string(answer) + " (unattended";
    if (!count.empty()) mark += ", " + std::string(count);
    status_->ZQstatus(mark + ")", 4, 0);
  }
}

DialogAnswer UnattendedAnswers::ChooseDevice(const DeviceChoiceRequest& request) {
  std::fprintf(err_, "%s: %s\n  (no one to choose here: cancelled)\n", request.caption.c_str(),
               request.info.c_str());
  return DialogAnswer{};
}

DialogAnswer UnattendedAnswers::ChooseAddress(const AddressChoiceRequest& request) {
  // The preselected line is the last choice or "auto", which searches every address: a safe
  // answer that lets an unattended run go on.
  const int line = request.preselected;
  const bool valid = line >= 0 && line < int(request.items.size());
  const std::string text = valid ? request.items[size_t(line)].text : std::string();
  std::fprintf(err_, "%s\n  (no one to choose here: %s)\n", request.caption.c_str(),
               valid ? text.c_str() : "cancelled");
  if (valid && status_) {
    status_->ZQadd(request.caption);
    status_->ZQstatus(text + " (unattended)", 4, 0);
  }
  return DialogAnswer{valid, valid ? line : -1};
}

bool UnattendedAnswers::ChooseExpanders(const ExpanderChoiceRequest& request) {
  // Cancel would leave every unattended bus run with nothing to do; the lines the dialog ticks
  // by itself are the modules that can be updated and are not up to date already.
  std::fprintf(err_, "%s\n  (no one to choose here: the ticked lines are taken)\n",
               request.caption.c_str());
  if (status_) status_->ZQadd(request.caption + " (unattended)");
  for (const ExpanderChoiceLine& line : request.lines) {
    const char* tick = !line.enabled ? "[-] " : line.checked ? "[x] " : "[ ] ";
    std::fprintf(err_, "  %s%s\n", tick, line.text.c_str());
    if (status_) status_->ZQadd(tick + line.text);
  }
  return true;
}

bool UnattendedAnswers::ShowPortDialog(const PortDialogRequest& request) {
  std::fprintf(err_,
               "%s\n  (no one to choose here: cancelled; give the port on the command line)\n",
               request.caption.c_str());
  return false;
}

std::optional<std::string> UnattendedAnswers::InputText(std::string_view caption,
                                                        std::string_view prompt) {
  std::fprintf(err_, "%.*s: %.*s\n  (no one to answer here: cancelled)\n", int(caption.size()),
               caption.data(), int(prompt.size()), prompt.data());
  return std::nullopt;
}

}  // namespace isp
