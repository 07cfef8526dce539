#include "ui/unattended_answers.h"

namespace isp {

void UnattendedAnswers::Message(std::string_view kind, std::string_view text) {
  if (kind.empty()) {
    std::fprintf(err_, "%.*s\n", int(text.size()), text.data());
  } else {
    std::fprintf(err_, "%.*s: %.*s\n", int(kind.size()), kind.data(), int(text.size()),
                 text.data());
  }
}

bool UnattendedAnswers::AskYesNo(std::string_view question) {
  std::fprintf(err_, "%.*s\n  (no one to answer here: No)\n", int(question.size()), question.data());
  if (status_) {
    // The question's last line ("Continue ?"), then the answer taken.
    std::string_view last = question.substr(0, question.find_last_not_of("\r\n ") + 1);
    const size_t cut = last.find_last_of("\r\n");
    if (cut != std::string_view::npos) last = last.substr(cut + 1);
    status_->ZQadd(std::string(last));
    status_->ZQstatus("No (unattended)", 4, 0);
  }
  return false;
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

bool UnattendedAnswers::ShowPortDialog(const PortDialogRequest& request) {
  std::fprintf(err_, "%s\n  (no one to choose here: cancelled; give the port on the command line)\n",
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
