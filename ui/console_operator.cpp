/*
 * Stores the firmware caption for the console operator's caption() getter.
 */
#include "ui/console_operator.h"

namespace isp {

void ConsoleOperator::SetFirmwareCaption(std::string_view caption) { caption_ = caption; }

}  // namespace isp
