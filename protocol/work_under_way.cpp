/*
 * Counts the live WorkUnderWay guards in one shared counter, so work_under_way() stays true while
 * at least one guard exists.
 */
#include "protocol/work_under_way.h"

namespace zapis::protocol {
namespace {

// Nested guards each add one, so a drop inside a connect stays covered until both guards end.
int running = 0;

}  // namespace

WorkUnderWay::WorkUnderWay() {
  ++running;
}

WorkUnderWay::~WorkUnderWay() {
  --running;
}

bool work_under_way() {
  return running > 0;
}

}  // namespace zapis::protocol
