// Whether a procedure that uses the port or the sound files is running: a
// window's own operations may call back into procedures (a drop delivered
// while the window repaints) and must not touch either then.
#pragma once

namespace zapis::protocol {

// True while a connect, an upload or a drop runs.
bool work_under_way();

// Held by each procedure that uses the port or the sound files while it runs
// (connect, the uploads, a drop): makes work_under_way() true.
class WorkUnderWay {
 public:
  WorkUnderWay();
  ~WorkUnderWay();
  WorkUnderWay(const WorkUnderWay&) = delete;
  WorkUnderWay& operator=(const WorkUnderWay&) = delete;
};

}  // namespace zapis::protocol
