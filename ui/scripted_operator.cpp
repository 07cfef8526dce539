/*
 * A test Operator that logs each call as a text line in events, keeps each request it receives,
 * and answers from deques taken front first. An empty queue gives a fixed default: No, Cancel, a
 * default DialogAnswer, or the preselected or unchanged choice. The hooks while_asking and
 * input_responder let a test act while a question is open or answer from the prompt.
 */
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
  // Runs after the question is logged and before an answer is taken, so it can still fill
  // yes_no_answers.
  if (while_asking) while_asking();
  if (yes_no_answers.empty()) return false;
  const bool answer = yes_no_answers.front();
  yes_no_answers.pop_front();
  return answer;
}

void ScriptedOperator::NoteAnswerTaken(std::string_view question, std::string_view answer,
                                       std::string_view count) {
  events.push_back("taken: " + std::string(question) + " -> " + std::string(answer) + ", " +
                   std::string(count));
}

DialogAnswer ScriptedOperator::ChooseDevice(const DeviceChoiceRequest& request) {
  events.push_back("choose: " + request.caption);
  device_requests.push_back(request);
  // A default-constructed DialogAnswer is returned when the queue is empty.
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

void ScriptedOperator::HideInfoCommand() {
  info_shown = false;
  events.push_back("hide info");
}

void ScriptedOperator::HideCommunicationLog() { events.push_back("hide log"); }

void ScriptedOperator::RequestApplicationEnd() {
  end_requested = true;
  events.push_back("end");
}

bool ScriptedOperator::ChooseExpanders(ExpanderChoiceRequest& request) {
  events.push_back("expanders: " + request.caption);
  expander_requests.push_back(request);
  // An empty queue means Ok with every line's checked state left as the request brought it.
  if (expander_answers.empty()) return true;
  const std::optional<std::vector<bool>> answer = expander_answers.front();
  expander_answers.pop_front();
  if (!answer) return false;
  // Stops at the shorter of the lines and the answer, so extra ticks are dropped and lines past
  // the answer keep their state; for example three lines and a two-entry answer leave line three
  // as it was.
  for (size_t i = 0; i < request.lines.size() && i < answer->size(); ++i) {
    if (request.lines[i].enabled) request.lines[i].checked = (*answer)[i];
  }
  return true;
}

DialogAnswer ScriptedOperator::ChooseAddress(const AddressChoiceRequest& request) {
  events.push_back("address: " + request.caption);
  address_requests.push_back(request);
  // With the queue empty the answer is accepted with the request's preselected entry.
  if (address_answers.empty()) return DialogAnswer{true, request.preselected};
  DialogAnswer answer = address_answers.front();
  address_answers.pop_front();
  return answer;
}

bool ScriptedOperator::ShowPortDialog(PortDialogRequest& request) {
  events.push_back("port: " + request.caption);
  port_requests.push_back(request);
  if (port_answers.empty()) return false;
  std::optional<std::string> answer = port_answers.front();
  port_answers.pop_front();
  if (!answer) return false;
  // Only selected_port is written; the request's other options stay as they came.
  request.selected_port = *answer;
  return true;
}

std::optional<std::string> ScriptedOperator::InputText(std::string_view caption,
                                                       std::string_view prompt,
                                                       std::string_view initial) {
  events.push_back("input: " + std::string(prompt));
  // text_prompts keeps the initial text, not the prompt, which goes into events.
  text_prompts.push_back(std::string(initial));
  input_captions.push_back(std::string(caption));
  // A set responder answers every call and leaves text_answers untouched.
  if (input_responder) return input_responder(prompt);
  if (text_answers.empty()) return std::nullopt;
  std::optional<std::string> answer = text_answers.front();
  text_answers.pop_front();
  return answer;
}

void ScriptedOperator::AllDisable(bool whole_window) {
  events.push_back(whole_window ? "disable window" : "disable");
}

void ScriptedOperator::AllEnable() { events.push_back("enable"); }

void ScriptedOperator::EnableWindow() { events.push_back("enable window"); }

void ScriptedOperator::SetStatusBarText(std::string_view text) {
  events.push_back("status bar: " + std::string(text));
}

// Keeps the matching events in the order they were logged, e.g. "ask: " gives every question
// asked.
std::vector<std::string> ScriptedOperator::EventsStartingWith(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

}  // namespace isp
