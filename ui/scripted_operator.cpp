#include "ui/scripted_operator.h"

namespace isp {

void ScriptedOperator::ShowError(std::string_view text) {
  events.push_back("error: " + std::string(text));
}

void ScriptedOperator::ShowWarning(std::string_view text) {
  events.push_back("warning: " + std::string(text));
}

void ScriptedOperator::ShowInformation(std::string_view text) {
  events.push_back("information: " + std::string(text));
}

bool ScriptedOperator::AskYesNo(std::string_view question) {
  events.push_back("ask: " + std::string(question));
  if (yes_no_answers.empty()) return false;
  const bool answer = yes_no_answers.front();
  yes_no_answers.pop_front();
  return answer;
}

DialogAnswer ScriptedOperator::ChooseDevice(const DeviceChoiceRequest& request) {
  events.push_back("choose: " + request.caption);
  device_requests.push_back(request);
  if (device_answers.empty()) return DialogAnswer{};
  DialogAnswer answer = device_answers.front();
  device_answers.pop_front();
  return answer;
}

void ScriptedOperator::SetFirmwareCaption(std::string_view text) {
  caption = text;
  events.push_back("caption: " + caption);
}

void ScriptedOperator::ShowInfoCommand() {
  info_shown = true;
  events.push_back("info");
}

void ScriptedOperator::RequestApplicationEnd() {
  end_requested = true;
  events.push_back("end");
}

std::vector<std::string> ScriptedOperator::EventsStartingWith(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

}  // namespace isp
