#include "libzovi/src/zip/tests/tool_runner.h"

namespace zovi::zip::testing {

// The archive tools are programs of the Linux machine; a Windows test program has none.
bool tools_available() { return false; }

bool run_tool(const std::vector<std::string>&, const std::filesystem::path&, const std::string&) { return false; }

}  // namespace zovi::zip::testing
