/*
 * Resets every table record to its defaults, then gives each the type code passed in.
 */
#include "expanders/expander_table.h"

namespace isp {

void TableReset(ExpanderTable& table, uint16_t type) {
  for (ExpanderRecord& record : table) {
    record = ExpanderRecord();
    record.type = type;
  }
}

}  // namespace isp
