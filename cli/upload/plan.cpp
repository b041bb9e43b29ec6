#include "cli/upload/plan.h"

#include <algorithm>
#include <string_view>

#include "base/utf8_path.h"
#include "cli/upload/worker_protocol.h"

namespace zapis::cli {
namespace {

// "COM5,COM6" names two ports; a single name, one. Read as a person writes
// a list: "COM5, COM6" names the same two, and an empty name (a trailing
// comma, two commas) names none.
std::vector<Port> ports_listed(const std::string& argument) {
  std::vector<Port> ports;
  for (std::size_t start = 0; start <= argument.size();) {
    const std::size_t comma = std::min(argument.find(',', start), argument.size());
    std::string_view name = std::string_view(argument).substr(start, comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) ports.push_back(port_named(std::string(name)));
    start = comma + 1;
  }
  return ports;
}

}  // namespace

UploadPlan plan_upload(const Request& r) {
  UploadPlan plan;
  plan.kinds = kinds_named(r.kind);
  plan.dir = dir_of(r);
  plan.convert = r.convert;
  if (r.record) plan.record = utf8_path(*r.record);
  plan.repeat = r.repeat;
  plan.quiet = r.quiet;
  plan.trace = r.trace;
  if (r.wait_seconds) plan.wait = std::chrono::duration<double>(*r.wait_seconds);
  if (r.worker) {
    plan.way = UploadPlan::Way::worker;
    plan.ports = {port_named(r.port)};
    plan.port_handle = r.port_handle;
    return plan;
  }
  if (r.port != "auto") {
    plan.ports = ports_listed(r.port);
    if (plan.ports.empty()) {
      // A name that lists no port is still the port named, and fails as one.
      plan.ports = {port_named(r.port)};
    } else if (plan.ports.size() == 1 && plan.ports.front().name == "auto") {
      // One port named, however it was written, is taken by its name.
      plan.ports.clear();
    }
  }
  // Every board at once: the ports listed, or auto with --repeat; auto
  // written otherwise (" auto", "auto,") with --repeat is the batch's.
  if (plan.ports.size() > 1 || (r.port == "auto" && plan.repeat))
    plan.way = UploadPlan::Way::several;
  else if (plan.repeat)
    plan.way = UploadPlan::Way::batch;
  plan.find = plan.ports.empty() || plan.repeat;
  return plan;
}

}  // namespace zapis::cli
