// Hears the Program command begin and end, for what the program keeps beside the run: the
// communication log's header, the results file, the line that says why a run did not succeed.
#pragma once

namespace isp {

struct ProcedureContext;

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The Program command starts; nothing of the run has happened yet.
  virtual void OnRunStart(ProcedureContext& ctx) = 0;
  // The Program command has its result: the exit code is final, the port is closed and the
  // final mark is written.
  virtual void OnRunEnd(ProcedureContext& ctx) = 0;
};

}  // namespace isp
